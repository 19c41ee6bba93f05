/*
 * Writes small YAML files into temporary folders, loads them with load_config, and compares the
 * error text, the resulting mapping and the folders left on disk. Many refusals are checked twice,
 * by message and by config.yaml still being alone in its folder, so validation has to finish
 * before anything is made. Functions that read a single setting are also called with mappings
 * built in code, which tests defaults and per-repository overrides without a file. The remaining
 * tests cover the token's way to git, Base64, and repository names that must work as folder names
 * on Linux and Windows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config.h"
#include "config/link_options.h"
#include "config/watch_options.h"
#include "errors.h"
#include "log/logging.h"
#include "log_capture.h"
#include "test_util.h"
#include "util/base64.h"
#include "util/yaml_reader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace tidelane;
using testutil::TempDir;

namespace {

// The records of every module as "level|logger|message".
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l|%n|%v") {}
};


// Replaces every "{T}" with the temporary folder.
std::string in(const TempDir& tmp, std::string text) {
    // Each pass searches from the start again, so the temporary path must not contain "{T}" itself
    // or the loop would not end.
    for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, tmp.path().string());
    return text;
}

// The file name is fixed, so a TempDir holds one such configuration at a time, and a load that
// made nothing leaves entries() with exactly "config.yaml".
std::string write_config(const TempDir& tmp, const std::string& text) {
    fs::path path = tmp / "config.yaml";
    testutil::write_file(path, in(tmp, text));
    return path.string();
}

// Paths are relative to the temporary folder. A parent comes before its children, but siblings
// come in no fixed order, so a test that expects siblings has to sort first.
std::vector<std::string> entries(const TempDir& tmp) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) names.push_back(e.path().lexically_relative(tmp.path()).string());
    return names;
}

// The fixed text at the end makes a missing error show up as an ordinary mismatch in the caller's
// comparison. Exceptions of other types are not caught and fail the test by themselves.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(no ConfigError)";
}

// A line added to a minimal configuration, and the error that loading it gives.
struct RefusedLine {
    std::string line, message;
};

// Each line is refused at load with its message, and nothing is made.
void expect_refused_at_load(const std::vector<RefusedLine>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh folder for each case keeps something made by one case from being blamed on the
        // next.
        TempDir tmp;
        // The rest of the configuration is complete and valid, so the added line is the one reason
        // for a refusal. The folders s and m are named but must not appear.
        const std::string path = write_config(tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\nrepos: [a]\n" + c.line);
        EXPECT_EQ(error_of([&] { load_config(path); }), c.message);
        EXPECT_EQ(entries(tmp), std::vector<std::string>{"config.yaml"});
    }
}

}  // namespace

TEST(LoadConfig, FailsWithTheFirstBrokenRuleAndCreatesNothing) {
    const std::string valid_head = "shared_folder: {T}/s\nmirror_folder: {T}/m\nlog_folder: {T}/l\n";
    struct Case {
        std::string yaml, message;  // "{P}" in the message stands for the configuration path
    };
    // The cases also fix the order of the checks. With shared_folder: 5 and no repos the missing
    // key is reported, so required keys are checked before types. With shared_folder and repos
    // both absent, shared_folder comes first. For repos, the values null, {}, false, no, 0 and ''
    // all count as an empty list, while 5 and a filled mapping are reported as not being a list. A
    // NUL inside a path makes it an unacceptable string.
    const std::vector<Case> cases = {
        {"", "유효하지 않은 설정 파일: {P}"},
        {"# comments only\n# nothing else\n", "유효하지 않은 설정 파일: {P}"},
        {"- a\n- b\n", "유효하지 않은 설정 파일: {P}"},
        {"just text\n", "유효하지 않은 설정 파일: {P}"},
        {"~\n", "유효하지 않은 설정 파일: {P}"},
        {"{}\n", "유효하지 않은 설정 파일: {P}"},
        {"mirror_folder: m\nlog_folder: {T}/l\n", "필수 설정 누락: shared_folder"},
        {"shared_folder: {T}/s\nrepos: [a]\n", "필수 설정 누락: mirror_folder"},
        {"shared_folder: 5\nmirror_folder: {T}/m\n", "필수 설정 누락: repos"},
        {valid_head + "repos:\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: []\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: {}\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: false\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: no\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: 0\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: ''\n", "repos 목록이 비어있습니다"},
        {valid_head + "repos: 5\n", "설정 값이 올바르지 않습니다: repos (목록이어야 합니다)"},
        {valid_head + "repos: {name: a}\n", "설정 값이 올바르지 않습니다: repos (목록이어야 합니다)"},
        {"shared_folder: 5\nmirror_folder: {T}/m\nrepos: [a]\n", "설정 값이 올바르지 않습니다: shared_folder (문자열이어야 합니다)"},
        {"shared_folder: {T}/s\nmirror_folder: [x]\nrepos: [a]\n", "설정 값이 올바르지 않습니다: mirror_folder (문자열이어야 합니다)"},
        {"shared_folder: {T}/s\nmirror_folder: {T}/m\nrepos: [a]\nlog_folder: {a: b}\n", "설정 값이 올바르지 않습니다: log_folder (문자열이어야 합니다)"},
        {"shared_folder: {T}/s\nmirror_folder: true\nrepos: [a]\n", "설정 값이 올바르지 않습니다: mirror_folder (문자열이어야 합니다)"},
        {"shared_folder: \"{T}/s\\0x\"\nmirror_folder: {T}/m\nrepos: [a]\n", "설정 값이 올바르지 않습니다: shared_folder (문자열이어야 합니다)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        TempDir tmp;
        std::string path = write_config(tmp, c.yaml);
        std::string expected = c.message;
        // The configuration path is known only after the file is written, so it is put into the
        // expected message here.
        if (auto at = expected.find("{P}"); at != std::string::npos) expected.replace(at, 3, path);
        EXPECT_EQ(error_of([&] { load_config(path); }), expected);
        EXPECT_EQ(entries(tmp), std::vector<std::string>{"config.yaml"});
    }
}

TEST(LoadConfig, MissingFileIsNamedAsGiven) {
    TempDir tmp;
    // The path is repeated as it was typed, not made absolute. An empty path is treated as a
    // missing file too, and its message simply ends after the colon.
    for (std::string path : {std::string("no/such/config.yaml"), (tmp / "absent.yaml").string(), std::string()}) {
        EXPECT_EQ(error_of([&] { load_config(path); }), "설정 파일을 찾을 수 없습니다: " + path);
    }
}

// Failures that are not about the configuration's content keep their own kind.
TEST(LoadConfig, UnreadableOrMalformedFilesAreConfigurationErrors) {
    TempDir tmp;
    testutil::write_file(tmp / "large.yaml", "shared_folder: " + std::string(17 * 1024 * 1024, 'x') + "\n");
    EXPECT_THROW(load_config((tmp / "large.yaml").string()), fs::filesystem_error);  // above the 16 MiB limit

    // Nothing but a regular file is read: not a folder, a FIFO (which would wait for a writer for
    // ever), a device, or a link (which could be a private file's way out).
    fs::create_directories(tmp / "folder.yaml");
    ASSERT_EQ(mkfifo((tmp / "fifo.yaml").c_str(), 0600), 0);
    testutil::write_file(tmp / "private", "shared_folder: secret-bytes\n");
    fs::create_symlink(tmp / "private", tmp / "link.yaml");
    // The file's kind has to be checked before any reading: /dev/zero would deliver bytes without
    // end. The link is refused although its target is a regular file.
    for (const fs::path& path : {tmp / "folder.yaml", tmp / "fifo.yaml", tmp / "link.yaml", fs::path("/dev/zero")}) {
        try {
            load_config(path.string());
            ADD_FAILURE() << path;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "설정 파일이 일반 파일이 아닙니다 (링크, FIFO, 장치나 폴더는 읽지 않습니다): " + path.string());
        }
    }

    // Every one a configuration error that names the file and says what is wrong in it.
    const std::string utf16 = "설정 파일이 UTF-16 텍스트입니다 (PowerShell 5.1의 > 나 Out-File이 저장한 파일). "
                              "UTF-8로 저장하세요 (PowerShell: Out-File 또는 Set-Content에 -Encoding UTF8): ";
    const std::string tab = " (들여쓰기에 탭 문자가 있습니다: YAML은 공백으로만 들여씁니다)";
    struct Case {
        std::string name, yaml, message, ending;  // the message starts with `message` and ends with `ending`
    };
    // The explicit lengths 14 and 9 keep the NUL bytes in those texts, because a plain literal
    // would end at the first one. "\x7F" is closed before "ELF" because E and F would be read as
    // more hex digits. The advice about tabs is expected just where a tab stands in the
    // indentation: in the last case the error points at column 7, the second colon, and ends
    // without it.
    const std::vector<Case> cases = {
        {"not UTF-8", "shared_folder: \xC7\xD1\xB1\xDB\n",
         "설정 파일이 UTF-8 텍스트가 아닙니다 (CP949 등 다른 인코딩). UTF-8로 저장하세요: ", ""},
        {"UTF-16 LE", std::string("\xFF\xFEs\0h\0:\0 \0x\0\n\0", 14), utf16, ""},
        {"UTF-16 BE", std::string("\xFE\xFF\0s\0h\0:\0 \0x\0\n", 14), utf16, ""},
        {"UTF-16 LE, Korean", "\xFF\xFE\x5c\xd5\x00\xae", utf16, ""},
        {"not well-formed", "shared_folder: [a\n", "YAML 형식 오류 (", "at line 2, column 1"},
        {"binary garbage", std::string("\x7F" "ELF\x02\x01\x01\x00\x00", 9), "YAML 형식 오류 (", ""},
        {"two documents", "shared_folder: a\n---\nmirror_folder: b\n", "YAML 형식 오류 (", ""},
        {"application tag", "shared_folder: !!python/object/apply:os.system [ls]\n", "YAML 형식 오류 (", ""},
        {"tab before a key", "shared_folder: s\nrepos:\n\t- name: a\n",
         "YAML 형식 오류 (", "cannot start any token at line 3, column 1" + tab},
        {"tab after spaces", "repos:\n  - name: a\n  \turl: x\n", "YAML 형식 오류 (", "at line 3, column 3" + tab},
        {"tab at the top", "a:\n\tb: 1\n", "YAML 형식 오류 (", "at line 2, column 1" + tab},
        {"tab after a value", "a: 1\tb: 2\n", "YAML 형식 오류 (", "not allowed in this context at line 1, column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_config(tmp, c.yaml);
        try {
            load_config(path);
            ADD_FAILURE() << "loaded";
        } catch (const ConfigError& e) {
            const std::string text = e.what();
            // rfind with position 0 tests for a prefix. An empty ending matches any text, so cases
            // without one are checked by their beginning and the path alone.
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
            EXPECT_NE(text.find(path), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(c.ending)) << text;
        }
    }
}

TEST(LoadConfig, PathsWithControlCharactersAreRefusedWithTheQuotingAdvice) {
    const std::string advice = " (경로에 제어 문자가 있습니다. 큰따옴표 안에서는 YAML이 \\t, \\n 같은 글자를 탭이나 줄바꿈으로 "
                               "바꿉니다: Windows 경로는 작은따옴표로 쓰세요)";
    struct Case {
        std::string line, message;
    };
    // The doubled backslashes are for C++; YAML sees "C:\tidelane\new" in double quotes and turns
    // \t into byte 09 and \n into byte 0a. The message shows these bytes escaped, which gives
    // C:\x09idelane\x0aew.
    const std::vector<Case> cases = {
        {"shared_folder: \"C:\\tidelane\\new\"\n", "shared_folder = C:\\x09idelane\\x0aew"},
        {"mirror_folder: \"D:\\build\\repos\"\n", "mirror_folder = D:\\x08uild\\x0depos"},
        {"log_folder: \"C:\\var\\roll\"\n", "log_folder = C:\\x0bar\\x0doll"},
        {"log_folder: \"C:\\esc\"\n", "log_folder = C:\\x1bsc"},
        {"signing_key: \"D:\\tidelane\\a\"\n", "signing_key = D:\\x09idelane\\x07"},
        {"allowed_signers: \"D:\\x7f\"\n", "allowed_signers = D:\\x7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir tmp;
        const std::string base = "shared_folder: {T}/s\nmirror_folder: {T}/m\nrepos: [a]\n";
        // For shared_folder and mirror_folder the added line uses the key a second time, and the
        // expected message shows that the later value is the one checked.
        const std::string path = write_config(tmp, base + c.line);
        EXPECT_EQ(error_of([&] { load_config(path); }), "설정 값이 올바르지 않습니다: " + c.message + advice);
        EXPECT_EQ(entries(tmp), std::vector<std::string>{"config.yaml"});
    }
}

TEST(LoadConfig, RelativePathsAreTakenFromTheConfigurationFilesFolder) {
    TempDir tmp;
    fs::create_directories(tmp / "conf" / "deep");
    const fs::path config = tmp / "conf" / "deep" / "tidelane.yaml";
    // Holds relative and absolute paths next to values that merely look like paths, to show which
    // keys are resolved against the folder and which are left alone.
    testutil::write_file(config, in(tmp, "shared_folder: rel-shared\nmirror_folder: ../mirrors\nlog_folder: '~/logs'\n"
                                         "signing_key: keys/signing\nallowed_signers: {T}/abs/signers\n"
                                         "pat_env_var: rel-not-a-path\nmetrics_file: metrics/t.prom\n"
                                         "on_failure: [hooks/alert.sh, --to, ops]\non_success: [curl, -fsS, https://x/a/b]\n"
                                         "repos:\n  - name: a\n    url: rel-url\n"));
    const fs::path dir = config.parent_path();
    // The same file is loaded by its absolute path and by one relative to the working directory.
    // Expected values are built from the folder part of the path as given, so a relative
    // configuration path leads to relative results.
    for (const fs::path& given : {config, config.lexically_relative(fs::current_path())}) {
        SCOPED_TRACE(given.string());
        const SyncConfig cfg = load_config(given.string());
        const fs::path base = given.parent_path();
        EXPECT_EQ(cfg["shared_folder"], (base / "rel-shared").string());
        // The parts are joined without tidying up, so ".." stays in the text. The configuration
        // lies in conf/deep, which puts the real folder at conf/mirrors, as checked below.
        EXPECT_EQ(cfg["mirror_folder"], (base / "../mirrors").string());
        // "~" has no special meaning here: it becomes an ordinary folder of that name beside the
        // configuration file.
        EXPECT_EQ(cfg["log_folder"], (base / "~/logs").string());
        EXPECT_EQ(cfg["signing_key"], (base / "keys/signing").string());
        EXPECT_EQ(cfg["allowed_signers"], (tmp / "abs/signers").string());
        // The name of an environment variable and a repository's url are not treated as paths and
        // come back as written.
        EXPECT_EQ(cfg["pat_env_var"], "rel-not-a-path");
        EXPECT_EQ(cfg["repos"][0]["url"], "rel-url");
        EXPECT_EQ(metrics_file(cfg), base / "metrics/t.prom");
        // A program with a folder in its name is a path; a bare name is looked up on PATH when run.
        EXPECT_EQ(event_command(cfg, "on_failure"),
                  (std::vector<std::string>{(base / "hooks/alert.sh").string(), "--to", "ops"}));
        // The arguments stay untouched even when they contain slashes; the rule about folders
        // concerns the program name alone.
        EXPECT_EQ(event_command(cfg, "on_success"), (std::vector<std::string>{"curl", "-fsS", "https://x/a/b"}));
        EXPECT_EQ(config_folder(cfg, "shared_folder"), base / "rel-shared");
        EXPECT_EQ(config_file(cfg, "signing_key"), base / "keys/signing");
        EXPECT_TRUE(fs::is_directory(tmp / "conf" / "mirrors"));
        EXPECT_TRUE(fs::is_directory(dir / "~" / "logs"));
    }
}

TEST(LoadConfig, CreatesTheNamedFoldersAndReturnsTheMappingUnchanged) {
    TempDir tmp;
    std::string path = write_config(tmp,
                                    "shared_folder: {T}/share/deep\n"
                                    "mirror_folder: {T}/mirror\n"
                                    "log_folder: {T}/logs/today\n"
                                    "max_bundle_age_days: 1.5\n"
                                    "unknown: [kept]\n"
                                    "repos:\n  - name: app\n    url: https://example.invalid/app\n");
    SyncConfig cfg = load_config(path);
    for (const char* folder : {"mirror", "logs/today"}) EXPECT_TRUE(fs::is_directory(tmp / folder)) << folder;
    EXPECT_FALSE(fs::exists(tmp / "share"));  // left to the command: a network drive may be missing
    // The mapping keeps the order of its keys, so comparing the dump checks order as well as
    // content. A key the program does not know is kept, not refused.
    EXPECT_EQ(cfg.dump(), in(tmp, R"({"shared_folder":"{T}/share/deep","mirror_folder":"{T}/mirror",)"
                                  R"("log_folder":"{T}/logs/today","max_bundle_age_days":1.5,"unknown":["kept"],)"
                                  R"("repos":[{"name":"app","url":"https://example.invalid/app"}]})"));
    EXPECT_TRUE(cfg["max_bundle_age_days"].is_number_float());
    EXPECT_NO_THROW(load_config(path));  // existing folders are no error
}

TEST(LoadConfig, TheSharedFolderIsMadeOnlyByTheSideThatStartsTheExchange) {
    TempDir tmp;
    // Folders::leave loads and checks without making folders, so even mirror_folder, which the
    // default mode creates, is still missing afterwards.
    const SyncConfig cfg = load_config(write_config(tmp, "shared_folder: {T}/share\nmirror_folder: {T}/m\nrepos: [a]\n"),
                                       Folders::leave);
    EXPECT_FALSE(fs::exists(tmp / "m"));
    LogCapture logs;
    // The order of the calls matters. The first two uses need the folder to be absent, one
    // accepting that silently and the other throwing, and neither may make it. create then makes
    // it and warns once, and the last must_exist relies on that folder.
    prepare_shared_folder(cfg, SharedFolderUse::may_be_missing);
    EXPECT_FALSE(fs::exists(tmp / "share"));
    try {
        prepare_shared_folder(cfg, SharedFolderUse::must_exist);
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("공유 폴더가 없습니다: " + (tmp / "share").string(), 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp / "share"));
    EXPECT_TRUE(logs.take().empty());
    prepare_shared_folder(cfg, SharedFolderUse::create);
    EXPECT_TRUE(fs::is_directory(tmp / "share"));
    EXPECT_EQ(logs.take(), std::vector<std::string>{"warning|tidelane.config|공유 폴더가 없어 새로 만들었습니다: " +
                                                    (tmp / "share").string()});
    prepare_shared_folder(cfg, SharedFolderUse::must_exist);  // there now: no error, no line
    EXPECT_TRUE(logs.take().empty());
}

TEST(LoadConfig, GitTimeoutMinutesIsAWholeNumberOfMinutesUpToAWeek) {
    EXPECT_EQ(git_time_limit_seconds(SyncConfig::object()), std::nullopt);
    EXPECT_EQ(git_time_limit_seconds({{"git_timeout_minutes", 1}}), 60);
    // A week is 7 * 24 * 60 = 10080 minutes, or 604800 seconds. The refused values sit just beyond
    // both ends, 0 and 10081, or have the wrong type: a fraction, and a number written as text,
    // which is not converted.
    EXPECT_EQ(git_time_limit_seconds({{"git_timeout_minutes", 10080}}), 604800);
    for (const SyncConfig& bad : {SyncConfig{{"git_timeout_minutes", 0}}, SyncConfig{{"git_timeout_minutes", 10081}},
                                  SyncConfig{{"git_timeout_minutes", 1.5}}, SyncConfig{{"git_timeout_minutes", "10"}}})
        EXPECT_THROW(git_time_limit_seconds(bad), ConfigError) << bad.dump();
}

TEST(LoadConfig, WatchSettingsHaveTheirDefaultsAndAreCheckedAtLoad) {
    const SyncConfig none = SyncConfig::object();
    EXPECT_EQ(metrics_file(none), std::nullopt);
    EXPECT_EQ(event_command(none, "on_failure"), std::nullopt);
    EXPECT_EQ(hook_time_limit(none), std::chrono::seconds(60));
    EXPECT_EQ(log_retention_days(none), 90);
    EXPECT_EQ(log_retention_days({{"log_retention_days", 0}}), std::nullopt);  // keeps every file
    EXPECT_EQ(log_retention_days({{"log_retention_days", 7}}), 7);
    EXPECT_EQ(hook_time_limit({{"hook_timeout_seconds", 2}}), std::chrono::seconds(2));
    const std::string list = "설정 값이 올바르지 않습니다: on_failure (프로그램과 인자를 문자열의 YAML 목록으로 쓰세요, 예: "
                             "[\"curl\", \"-fsS\", \"https://…\"])";
    // A command written as one string is refused, not split into words, and an empty program name
    // is refused although it is a string. Zero is an error for the hook's time limit, while for
    // log_retention_days it is valid and -1 is the first value refused.
    const std::vector<RefusedLine> cases = {
        {"on_failure: curl -fsS https://x\n", list},
        {"on_failure: [curl, 5]\n", list},
        {"on_failure: ['', x]\n", list},
        {"on_failure: {program: curl}\n", list},
        {"hook_timeout_seconds: 0\n", "hook_timeout_seconds는 1부터 3600까지의 정수(초)여야 합니다: 0"},
        {"log_retention_days: -1\n", "log_retention_days는 0부터 36500까지의 정수(일)여야 합니다: -1"},
        {"metrics_file: [a]\n", "설정 값이 올바르지 않습니다: metrics_file (파일 경로 문자열이어야 합니다)"},
    };
    expect_refused_at_load(cases);
}

TEST(LoadConfig, PackLimitsBecomeGitsPackSettingsAndAreCheckedAtLoad) {
    EXPECT_TRUE(pack_settings(SyncConfig::object()).empty());
    // The values reach git's settings as text with their suffix unchanged, so git does the scaling
    // of 256m itself.
    EXPECT_EQ(pack_settings({{"pack_threads", 2}, {"pack_window_memory", "256m"}}),
              (GitSettings{{"pack.threads", "2"}, {"pack.windowMemory", "256m"}}));
    EXPECT_EQ(pack_settings({{"pack_window_memory", 1048576}}), (GitSettings{{"pack.windowMemory", "1048576"}}));
    // The limit is below 4g, which is 4096m, so 4095M is accepted and 4g is refused further down.
    // Capital suffixes work as well.
    EXPECT_EQ(pack_settings({{"pack_window_memory", "4095M"}}), (GitSettings{{"pack.windowMemory", "4095M"}}));
    EXPECT_EQ(pack_settings({{"pack_threads", 256}}), (GitSettings{{"pack.threads", "256"}}));
    const std::string memory = "설정 값이 올바르지 않습니다: pack_window_memory (256m처럼 바이트 수에 k, m, g를 붙일 수 있는 4g 미만의 크기여야 합니다)";
    // A plain number is a count of bytes and has to stay under the same limit: 4g is 4294967296
    // bytes, so 99999999999 is too large. An empty text is refused here instead of counting as not
    // set.
    const std::vector<RefusedLine> cases = {
        {"pack_threads: 0\n", "pack_threads는 1부터 256까지의 정수(스레드 수)여야 합니다: 0"},
        {"pack_threads: 257\n", "pack_threads는 1부터 256까지의 정수(스레드 수)여야 합니다: 257"},
        {"pack_threads: two\n", "pack_threads는 1부터 256까지의 정수(스레드 수)여야 합니다: \"two\""},
        {"pack_window_memory: 256 m\n", memory},
        {"pack_window_memory: 256mb\n", memory},
        {"pack_window_memory: m\n", memory},
        {"pack_window_memory: -1\n", memory},
        {"pack_window_memory: 1.5g\n", memory},
        {"pack_window_memory: 4g\n", memory},
        {"pack_window_memory: ''\n", memory},
        {"pack_window_memory: 99999999999\n", memory},
    };
    expect_refused_at_load(cases);
}

TEST(LoadConfig, PruneIsOffUnlessSetAndARepositoryOverridesTheTopLevel) {
    const SyncConfig on = {{"prune", true}};
    // A value on the repository wins in both directions: false switches off a top-level true, and
    // true switches pruning on where the top level says nothing.
    EXPECT_FALSE(tidelane::prune_enabled(SyncConfig::object(), RepoConfig{{"name", "a"}}));
    EXPECT_TRUE(tidelane::prune_enabled(on, RepoConfig{{"name", "a"}}));
    EXPECT_FALSE(tidelane::prune_enabled(on, RepoConfig{{"name", "a"}, {"prune", false}}));
    EXPECT_TRUE(tidelane::prune_enabled(SyncConfig::object(), RepoConfig{{"name", "a"}, {"prune", true}}));
    TempDir tmp;
    // Text and the number 1 are refused instead of being read as true. The second configuration
    // puts the bad value on its second entry, to check that every entry is looked at and not just
    // the first.
    for (const std::string bad : {"prune: yes please\nrepos: [a]\n", "repos:\n  - name: a\n  - name: b\n    prune: 1\n"}) {
        const std::string path = write_config(tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\n" + bad);
        // The message names the place of the bad value. Entries are counted from one here, so b,
        // the second in the list, is repos[2].
        const std::string shown = bad.starts_with("prune") ? "prune" : "repos[2].prune";
        try {
            load_config(path);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "설정 값이 올바르지 않습니다: " + shown + " (true 또는 false여야 합니다)");
        }
    }
}

TEST(LoadConfig, OnDivergedKeepsUnlessSetAndARepositoryOverridesTheTopLevel) {
    using tidelane::DivergedPolicy;
    const SyncConfig skip = {{"on_diverged", "skip"}};
    // With nothing set the policy is keep. A repository's own value replaces the top-level one, so
    // force on the entry wins over skip.
    EXPECT_EQ(tidelane::on_diverged(SyncConfig::object(), RepoConfig{{"name", "a"}}), DivergedPolicy::keep);
    EXPECT_EQ(tidelane::on_diverged(skip, RepoConfig{{"name", "a"}}), DivergedPolicy::skip);
    EXPECT_EQ(tidelane::on_diverged(skip, RepoConfig{{"name", "a"}, {"on_diverged", "force"}}), DivergedPolicy::force);
    TempDir tmp;
    // An unknown word and a boolean get the same message, which lists the three accepted words. As
    // with prune, the second configuration puts the bad value on the second entry, shown as
    // repos[2].
    for (const std::string bad : {"on_diverged: merge\nrepos: [a]\n", "repos:\n  - name: a\n  - name: b\n    on_diverged: true\n"}) {
        const std::string path = write_config(tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\n" + bad);
        const std::string shown = bad.starts_with("on_diverged") ? "on_diverged" : "repos[2].on_diverged";
        try {
            load_config(path);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), "설정 값이 올바르지 않습니다: " + shown + " (keep, skip, force 중 하나여야 합니다)");
        }
    }
}

TEST(LoadConfig, EmptyFolderValuesCreateNothing) {
    TempDir tmp;
    // The four variants leave log_folder out, give it no value, an empty text, or zero, and all of
    // them mean that no log folder is wanted.
    for (std::string extra : {"", "log_folder:\n", "log_folder: ''\n", "log_folder: 0\n"}) {
        SCOPED_TRACE(extra);
        std::string path = write_config(tmp, "shared_folder: {T}/s\nmirror_folder:\nrepos: [a]\n" + extra);
        SyncConfig cfg = load_config(path);
        // The key must be present, but its value may be null: loading succeeds and the null stays
        // in the mapping instead of being replaced by a default.
        EXPECT_TRUE(cfg["mirror_folder"].is_null());
        auto names = entries(tmp);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"config.yaml"}));
        fs::remove_all(tmp / "s");
    }
}

TEST(LoadConfig, FolderThatCannotBeCreatedKeepsTheEarlierOnes) {
    TempDir tmp;
    // A regular file stands where a parent folder would be needed, so making blocker/l must fail
    // whatever rights the test runs with.
    testutil::write_file(tmp / "blocker", "a file");
    std::string path =
        write_config(tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\nlog_folder: {T}/blocker/l\nrepos: [a]\n");
    try {
        load_config(path);
        ADD_FAILURE() << "loaded";
    } catch (const ConfigError& e) {
        // Only the beginning is compared, up to the path that could not be made, so the wording
        // that follows may differ.
        EXPECT_EQ(std::string(e.what()).rfind("폴더를 만들 수 없습니다: log_folder = " + (tmp / "blocker/l").string(), 0),
                  0u)
            << e.what();
    }
    // The mirror folder is made before the log folder and is not removed again when the later one
    // fails.
    EXPECT_TRUE(fs::is_directory(tmp / "m"));

    std::string huge = write_config(tmp, "shared_folder: s\nmirror_folder: {T}/" + std::string(1024 * 1024, 'x') + "\nrepos: [a]\n");
    EXPECT_THROW(load_config(huge), ConfigError);  // far beyond the longest allowed name
}

TEST(GetPat, ReadsTheNamedVariableAndWarnsOnceWhenItIsMissing) {
    setenv("TIDELANE_TEST_TOKEN", "s3cr:et@/x", 1);
    setenv("TIDELANE_TEST_EMPTY", "", 1);
    unsetenv("TIDELANE_TEST_UNSET");
    setenv("TIDELANE_TEST_EQ", "B=leak", 1);  // getenv("TIDELANE_TEST_EQ=B") would find "leak"
    // The three groups differ in what is logged. No usable name (absent key, null, empty text,
    // false) gives no token and no warning. A name whose variable is unset or empty gives no token
    // and one warning. A number is taken as the name "123" and warned about in the same way.
    struct Case {
        json pat_env_var;  // discarded: the key is absent
        std::optional<std::string> token;
        std::string warned_name;  // empty: nothing is logged
    };
    const std::vector<Case> cases = {
        {json(json::value_t::discarded), std::nullopt, ""},
        {nullptr, std::nullopt, ""},
        {"", std::nullopt, ""},
        {false, std::nullopt, ""},
        {"TIDELANE_TEST_TOKEN", "s3cr:et@/x", ""},
        {"TIDELANE_TEST_UNSET", std::nullopt, "TIDELANE_TEST_UNSET"},
        {"TIDELANE_TEST_EMPTY", std::nullopt, "TIDELANE_TEST_EMPTY"},
        {"TIDELANE_TEST_EQ=B", std::nullopt, "TIDELANE_TEST_EQ=B"},
        {123, std::nullopt, "123"},
    };
    LogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pat_env_var.dump());
        SyncConfig cfg = {{"shared_folder", "s"}};
        // A discarded value stands for an absent key, so nothing is stored; null, in contrast, is
        // stored as a value of its own.
        if (!c.pat_env_var.is_discarded()) cfg["pat_env_var"] = c.pat_env_var;
        EXPECT_EQ(get_pat(cfg), c.token);
        auto records = capture.take();
        if (c.warned_name.empty()) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        // The comparison with a list of one record fails if the warning is missing, is repeated,
        // or comes with another line.
        EXPECT_EQ(records, std::vector<std::string>{"warning|tidelane.config|환경변수 " + c.warned_name +
                                                    "가 설정되지 않았습니다. PAT 없이 진행합니다."});
    }
}

TEST(BuildAuthenticatedRemote, HandsTheTokenOverInTheEnvironmentOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> pat;
        std::string expected_url;
    };
    const std::vector<Case> cases = {
        {"https://dev.azure.com/org/p/_git/r", std::nullopt, "https://dev.azure.com/org/p/_git/r"},
        {"https://user:pw@host/r", std::nullopt, "https://user:pw@host/r"},
        {"https://user:pw@host/r", "", "https://user:pw@host/r"},
        {"https://host/r", "tok", "https://host/r"},
        {"https://user@host/r", "tok", "https://host/r"},
        {"https://user:pw@host/r", "tok", "https://host/r"},
        {"https://host/a@b/r", "tok", "https://b/r"},
        {"https://u@host/a@b", "tok", "https://host/a@b"},
        {"/srv/repos/r.git", "tok", "/srv/repos/r.git"},
        {"https://host/r", "a@b:c/d%20?#한", "https://host/r"},
    };
    for (const auto& c : cases) {
        const GitRemote remote = build_authenticated_remote(c.url, c.pat);
        EXPECT_EQ(remote.url, c.expected_url) << c.url;
        if (!c.pat || c.pat->empty()) {
            EXPECT_TRUE(remote.env.empty()) << c.url;
            continue;
        }
        // In Basic authentication the text before the colon is the user and the text after it the
        // password. The token takes the user's place and the password is empty, so "tok" is
        // encoded as "tok:", which gives dG9rOg==.
        const std::string credentials = tidelane::util::base64(*c.pat + ":");
        // Git reads these variables as one extra configuration entry for the process that receives
        // them, so the token is neither on the command line nor in a file. The key contains the
        // address, which limits the header to requests that match it.
        EXPECT_EQ(remote.env, (std::vector<std::pair<std::string, std::string>>{
                                  {"GIT_CONFIG_COUNT", "1"},
                                  {"GIT_CONFIG_KEY_0", "http." + c.expected_url + ".extraHeader"},
                                  {"GIT_CONFIG_VALUE_0", "Authorization: Basic " + credentials}}))
            << c.url;
        // Both forms are listed as secrets because Base64 can be reversed, so the encoded text
        // gives the token away as much as the plain one.
        EXPECT_EQ(remote.secrets, (std::vector<std::string>{*c.pat, credentials}));
        EXPECT_EQ(remote.url.find(*c.pat), std::string::npos);
    }
}

TEST(Base64, EncodesAsRfc4648) {
    // Inputs of one to six bytes cover each remainder of division by three: one byte left over
    // gives "==", two give "=", none gives no padding. The bytes ff fe split into the six-bit
    // values 63, 63 and 56, hence "//4="; a signed char carried into the shifts would spoil them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}, {"tok:", "dG9rOg=="}};
    for (const auto& [in, out] : cases) EXPECT_EQ(tidelane::util::base64(in), out) << in;
}

TEST(CheckRepoName, RefusesNamesThatAreNotOneFolderNameOnLinuxAndWindows) {
    // Near misses of the refused names. A device name counts as the part before the first dot, so
    // x.nul passes; com10, lpt0 and com1x are not devices, since the list has the digits 1 to 9
    // and nothing may follow them.
    for (std::string ok : {"repo", "my.repo", "한글 저장소", ".hidden", "a..b", "Core", "console", "nul_x", "com10",
                           "lpt0", "com1x", "auxiliary", "x.nul", "a b"}) {
        EXPECT_NO_THROW(check_repo_name(ok)) << ok;
    }
    const std::string reserved_character = "Windows 파일 이름에 쓸 수 없는 문자 ";
    const std::string device = "Windows의 장치 이름(CON, PRN, AUX, NUL, COM1~9, LPT1~9)입니다";
    const std::string trailing = "점이나 공백으로 끝납니다 (Windows는 끝의 점과 공백을 버립니다)";
    // shown is the name as the message prints it. It differs from name just where control
    // characters are escaped, for example a line break as \x0a.
    struct Case {
        std::string name, shown, reason;
    };
    // A device name is refused in either case and with any extension, also when a space stands
    // before the dot, as in "aux .x", and with the superscript digit of COM¹. "..." is reported
    // for its trailing dot, not as a parent folder. The explicit length 5 keeps the NUL inside
    // "nul\0x", which is then reported as a control character.
    const std::vector<Case> bad = {
        {"", "", "빈 이름입니다"},
        {".", ".", "현재 폴더나 상위 폴더를 가리킵니다"},
        {"..", "..", "현재 폴더나 상위 폴더를 가리킵니다"},
        {"a/b", "a/b", reserved_character + "/가 있습니다"},
        {"/abs", "/abs", reserved_character + "/가 있습니다"},
        {"a\\b", "a\\b", reserved_character + "\\가 있습니다"},
        {"..\\up", "..\\up", reserved_character + "\\가 있습니다"},
        {"a:b", "a:b", reserved_character + ":가 있습니다"},
        {"q?", "q?", reserved_character + "?가 있습니다"},
        {"star*", "star*", reserved_character + "*가 있습니다"},
        {"lt<", "lt<", reserved_character + "<가 있습니다"},
        {"gt>", "gt>", reserved_character + ">가 있습니다"},
        {"pipe|", "pipe|", reserved_character + "|가 있습니다"},
        {"quote\"", "quote\"", reserved_character + "\"가 있습니다"},
        {"a\nb", "a\\x0ab", "제어 문자가 있습니다"},
        {"tab\t", "tab\\x09", "제어 문자가 있습니다"},
        {"esc\x1b[2J", "esc\\x1b[2J", "제어 문자가 있습니다"},
        {"del\x7F", "del\\x7f", "제어 문자가 있습니다"},
        {std::string("nul\0x", 5), "nul\\x00x", "제어 문자가 있습니다"},
        {"CON", "CON", device},
        {"nul", "nul", device},
        {"AUX", "AUX", device},
        {"prn", "prn", device},
        {"COM1", "COM1", device},
        {"com9", "com9", device},
        {"Lpt5", "Lpt5", device},
        {"COM\u00b9", "COM\u00b9", device},
        {"nul.txt", "nul.txt", device},
        {"CON.tar.gz", "CON.tar.gz", device},
        {"aux .x", "aux .x", device},
        {"name.", "name.", trailing},
        {"...", "...", trailing},
        {"name ", "name ", trailing},
        {" ", " ", trailing},
    };
    for (const auto& c : bad) {
        try {
            check_repo_name(c.name);
            ADD_FAILURE() << "accepted: " << c.shown;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "폴더 이름으로 쓸 수 없는 repo 이름입니다: '" + c.shown + "' (" + c.reason + ")");
        }
    }
}

TEST(LoadConfig, RefusesRepositoryNamesBeforeAnythingIsMade) {
    // The valid entry "ok" is repos[0], so the entries added by the cases begin at repos[1].
    const std::string head = "shared_folder: {T}/s\nmirror_folder: {T}/m\nlog_folder: {T}/l\nrepos:\n  - name: ok\n";
    struct Case {
        std::string entries, message;
    };
    // An entry without a name keeps its place in the count, so "end." after {url: x} is repos[2].
    // For names that differ in case alone, the later entry is refused and the message points to
    // the first one. The comparison also covers letters beyond ASCII, as Émile and éMILE show.
    const std::vector<Case> cases = {
        {"  - name: 'a:b'\n", "repos[1].name = 'a:b' (Windows 파일 이름에 쓸 수 없는 문자 :가 있습니다)"},
        {"  - name: nul.txt\n", "repos[1].name = 'nul.txt' (Windows의 장치 이름(CON, PRN, AUX, NUL, COM1~9, LPT1~9)입니다)"},
        {"  - {url: x}\n  - name: 'end.'\n", "repos[2].name = 'end.' (점이나 공백으로 끝납니다 (Windows는 끝의 점과 공백을 버립니다))"},
        {"  - name: \"a\\tb\"\n", "repos[1].name = 'a\\x09b' (제어 문자가 있습니다)"},
        {"  - name: OK\n", "repos[1].name = 'OK' (repos[0]의 'ok'와 대소문자만 다릅니다: Windows에서는 같은 폴더가 됩니다)"},
        {"  - name: ok\n  - name: Ok\n", "repos[2].name = 'Ok' (repos[0]의 'ok'와 대소문자만 다릅니다: Windows에서는 같은 폴더가 됩니다)"},
        {"  - name: Émile\n  - name: éMILE\n",
         "repos[2].name = 'éMILE' (repos[1]의 'Émile'와 대소문자만 다릅니다: Windows에서는 같은 폴더가 됩니다)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        TempDir tmp;
        const std::string path = write_config(tmp, head + c.entries);
        EXPECT_EQ(error_of([&] { load_config(path); }), "설정 값이 올바르지 않습니다: " + c.message);
        EXPECT_EQ(entries(tmp), std::vector<std::string>{"config.yaml"});
    }
    // The same name twice is one repository listed twice; entries without a text name are left to
    // the pipelines, which report them per entry.
    TempDir tmp;
    EXPECT_NO_THROW(load_config(write_config(tmp, head + "  - name: ok\n  - {url: x}\n  - name: 5\n  - just text\n"),
                                Folders::leave));
}

TEST(RepoFolders, BundleFolderIsCreatedMirrorFolderIsNot) {
    TempDir tmp;
    SyncConfig cfg = {{"shared_folder", (tmp / "shared").string()}, {"mirror_folder", (tmp / "mirror").string()}};
    fs::path bundles = get_bundle_dir(cfg, "app");
    EXPECT_EQ(bundles, tmp / "shared" / "bundles" / "app");
    EXPECT_TRUE(fs::is_directory(bundles));
    EXPECT_EQ(get_bundle_dir(cfg, "app"), bundles);  // again: no error

    EXPECT_EQ(get_mirror_dir(cfg, "app"), tmp / "mirror" / "app.git");
    EXPECT_FALSE(fs::exists(tmp / "mirror"));

    // Both functions check the name before they build a path, so "../escape" cannot lead out of
    // the configured folder. The listing below proves that the refused calls left nothing behind.
    for (std::string name : {"..", "../escape", "a/b", ""}) {
        EXPECT_THROW(get_bundle_dir(cfg, name), std::invalid_argument) << name;
        EXPECT_THROW(get_mirror_dir(cfg, name), std::invalid_argument) << name;
    }
    // No sorting is needed, because each folder has a single child and parents are listed first.
    EXPECT_EQ(entries(tmp), (std::vector<std::string>{"shared", "shared/bundles", "shared/bundles/app"}));

    // A regular file already has the name of the bundle folder, and the call has to report that
    // instead of returning a path that cannot be used as a folder.
    testutil::write_file(tmp / "shared" / "bundles" / "file", "x");
    EXPECT_THROW(get_bundle_dir(cfg, "file"), std::runtime_error);
}

TEST(RepoFolders, UnusableFolderValuesNameTheirKey) {
    // Null, a number, an empty text, a list and an absent key all give the same message, which
    // names the key. The mappings are built in code, so the functions must check the value
    // themselves and cannot rely on load_config.
    for (json value : {json(nullptr), json(5), json(""), json::array({"a"}), json(json::value_t::discarded)}) {
        SCOPED_TRACE(value.dump());
        SyncConfig cfg = json::object();
        if (!value.is_discarded()) {
            cfg["shared_folder"] = value;
            cfg["mirror_folder"] = value;
        }
        EXPECT_EQ(error_of([&] { get_bundle_dir(cfg, "app"); }),
                  "설정 값이 올바르지 않습니다: shared_folder (폴더 경로 문자열이어야 합니다)");
        EXPECT_EQ(error_of([&] { get_mirror_dir(cfg, "app"); }),
                  "설정 값이 올바르지 않습니다: mirror_folder (폴더 경로 문자열이어야 합니다)");
    }
}

TEST(RepoText, ReturnsTextOrNamesTheMissingKey) {
    struct Case {
        json repo;
        std::string result;  // "'url'": MissingKey; "!": a ConfigError naming the key
    };
    // An absent key, a null value and an entry that is no mapping at all count as missing; a list
    // holding the word "url" has no such key either. An empty text is a value and is returned. A
    // value of another type is an error in the configuration, not a missing key.
    const std::vector<Case> cases = {
        {{{"url", "https://host/r"}}, "https://host/r"},
        {{{"url", ""}}, ""},
        {{{"name", "a"}}, "'url'"},
        {{{"url", nullptr}}, "'url'"},
        {"just text", "'url'"},
        {json::array({"url"}), "'url'"},
        {nullptr, "'url'"},
        {{{"url", 5}}, "!"},
        {{{"url", json::array({"x"})}}, "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.dump());
        if (c.result == "'url'") {
            try {
                repo_text(c.repo, "url");
                ADD_FAILURE() << "no MissingKey";
            } catch (const MissingKey& e) {
                EXPECT_EQ(std::string(e.what()), "'url'");
            }
        } else if (c.result == "!") {
            EXPECT_EQ(error_of([&] { repo_text(c.repo, "url"); }), "설정 값이 올바르지 않습니다: url (문자열이어야 합니다)");
        } else {
            EXPECT_EQ(repo_text(c.repo, "url"), c.result);
        }
    }
}

TEST(IsEmptyValue, CountsNullFalseZeroAndEmptyAsNotSet) {
    // Zero is tested as signed, unsigned and floating-point number, and with a negative sign,
    // because each is stored differently in the JSON value.
    for (json empty : {json(nullptr), json(false), json(0), json(0u), json(0.0), json(-0.0), json(""), json::array(),
                       json::object(), json(json::value_t::discarded)})
        EXPECT_TRUE(is_empty_value(empty)) << empty.dump();
    // Text counts by its length, so " " and "0" are set. Lists and mappings count by their size,
    // so one that holds nothing but null is set too.
    for (json set : {json(true), json(1), json(-1), json(0.5), json(" "), json("0"), json::array({nullptr}),
                     json::object({{"a", nullptr}})})
        EXPECT_FALSE(is_empty_value(set)) << set.dump();
}

TEST(LoadConfig, LinkSettingsKeepTodaysFolderUnlessSetAndAreCheckedAtLoad) {
    const SyncConfig plain = {{"shared_folder", "/s"}, {"mirror_folder", "/m"}};
    EXPECT_EQ(tidelane::link_kind(plain), tidelane::Link::shared);
    EXPECT_EQ(tidelane::file_extension(plain), "bundle");
    EXPECT_FALSE(tidelane::max_file_bytes(plain));
    EXPECT_FALSE(tidelane::indexes_transfers(plain));
    // The records lie in the shared folder by default and move to the mirror folder once the link
    // is one-way, as the second check shows.
    EXPECT_EQ(tidelane::record_folder(plain), fs::path("/s"));
    SyncConfig one_way = plain;
    one_way["link"] = "one-way";
    one_way["keep_transfers"] = 5;
    EXPECT_TRUE(tidelane::indexes_transfers(one_way));
    EXPECT_EQ(tidelane::record_folder(one_way), fs::path("/m"));
    EXPECT_EQ(tidelane::keep_transfers(one_way, RepoConfig{{"name", "a"}}), 5);
    // As with the other settings, the repository's own number replaces the top-level one: 2
    // instead of 5.
    EXPECT_EQ(tidelane::keep_transfers(one_way, RepoConfig{{"name", "a"}, {"keep_transfers", 2}}), 2);
    // The unit is 1024 * 1024 bytes, so 10 becomes 10485760.
    EXPECT_EQ(tidelane::max_file_bytes(SyncConfig{{"max_file_mb", 10}}), 10u << 20);
    // Another file extension is enough to turn the index on, even without a one-way link.
    EXPECT_TRUE(tidelane::indexes_transfers(SyncConfig{{"file_extension", "dat"}}));

    TempDir tmp;
    // An extension is written without its dot, which is why .dat is refused here while dat is
    // accepted above. Sizes have to be whole numbers of at least 1.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"link: both\n", "link"},
        {"max_file_mb: 0\n", "max_file_mb"},
        {"max_file_mb: 2.5\n", "max_file_mb"},
        {"file_extension: .dat\n", "file_extension"},
        {"file_extension: sha256\n", "file_extension"},
        {"file_extension: ''\n", "file_extension"},
        {"keep_transfers: 0\n", "keep_transfers"},
    };
    for (const auto& [line, key] : refused) {
        const std::string path = write_config(tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\nrepos: [a]\n" + line);
        try {
            load_config(path);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const ConfigError& e) {
            // The key has to appear somewhere in the message; the wording around it is left open.
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
    const std::string path = write_config(
        tmp, "shared_folder: {T}/s\nmirror_folder: {T}/m\nrepos:\n  - name: a\n  - name: b\n    keep_transfers: -1\n");
    // The inner handler checks the message and throws the same error on, so EXPECT_THROW still
    // sees it. Without the outer check, a load that succeeds would pass unnoticed.
    EXPECT_THROW(
        {
            try {
                load_config(path);
            } catch (const ConfigError& e) {
                EXPECT_NE(std::string(e.what()).find("repos[2].keep_transfers"), std::string::npos) << e.what();
                throw;
            }
        },
        ConfigError);
}
