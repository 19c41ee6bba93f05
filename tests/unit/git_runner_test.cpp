#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <system_error>

#include "git/git_bundle.h"
#include "git_test_support.h"
#include "platform/interrupt.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using gittest::FakeGit;
using gittest::git_error_text;
using gittest::LogCapture;
using testutil::q;
using testutil::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kNotFound =
    "git을 찾을 수 없습니다. Git이 설치되어 있고 PATH에 등록되어 있는지 확인하세요.\n"
    "  Windows: https://git-scm.com/download/win";


TEST(ChooseGit, PathHitFirstThenWindowsLocationsInOrder) {
    const std::string program_files = "C:\\Program Files\\Git\\cmd\\git.exe";
    const std::string x86 = "C:\\Program Files (x86)\\Git\\cmd\\git.exe";
    const std::string local = "C:\\Users\\홍 길동\\AppData\\Local";
    const std::string per_user = local + "\\Programs\\Git\\cmd\\git.exe";
    const std::optional<std::string> unset;
    struct Case {
        const char* name;
        std::optional<std::string> path_hit;
        bool windows;
        std::optional<std::string> local_app_data;
        std::set<std::string> existing;
        std::optional<std::string> expected;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"path hit on posix", "/usr/bin/git", false, local, {}, "/usr/bin/git", {}},
        {"path hit on windows", "D:\\git.exe", true, local, {program_files, x86, per_user}, "D:\\git.exe", {}},
        {"windows, only x86", std::nullopt, true, local, {x86}, x86, {program_files, x86}},
        {"windows, both", std::nullopt, true, local, {program_files, x86}, program_files, {program_files}},
        {"windows, machine-wide before per-user", std::nullopt, true, local, {x86, per_user}, x86, {program_files, x86}},
        {"windows, per-user only", std::nullopt, true, local, {per_user}, per_user, {program_files, x86, per_user}},
        {"windows, per-user, LOCALAPPDATA ending in a separator", std::nullopt, true, local + "\\", {per_user},
         per_user, {program_files, x86, per_user}},
        {"windows, LOCALAPPDATA unset", std::nullopt, true, unset, {per_user}, std::nullopt, {program_files, x86}},
        {"windows, LOCALAPPDATA empty", std::nullopt, true, "", {"\\Programs\\Git\\cmd\\git.exe"}, std::nullopt,
         {program_files, x86}},
        {"windows, LOCALAPPDATA relative", std::nullopt, true, "AppData", {"AppData\\Programs\\Git\\cmd\\git.exe"},
         std::nullopt, {program_files, x86}},
        {"windows, LOCALAPPDATA on a share", std::nullopt, true, "\\\\srv\\home",
         {"\\\\srv\\home\\Programs\\Git\\cmd\\git.exe"}, "\\\\srv\\home\\Programs\\Git\\cmd\\git.exe",
         {program_files, x86, "\\\\srv\\home\\Programs\\Git\\cmd\\git.exe"}},
        {"windows, none", std::nullopt, true, local, {}, std::nullopt, {program_files, x86, per_user}},
        {"posix never falls back", std::nullopt, false, local, {program_files, x86, per_user}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        auto result = _choose_git(c.path_hit, c.windows, c.local_app_data, [&](const std::string& p) {
            asked.push_back(p);
            return c.existing.count(p) > 0;
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(FindGit, SearchesPathAfreshOnEveryRun) {
    FakeGit first("echo first");
    auto a = _run_git({"version"});
    EXPECT_EQ(a.stdout_text, "first\n");
    EXPECT_EQ(a.args.front(), first.program().string());
    {
        FakeGit second("echo second");
        EXPECT_EQ(_run_git({"version"}).stdout_text, "second\n");
    }
    EXPECT_EQ(_run_git({"version"}).stdout_text, "first\n");
}

TEST(RunGit, GitMissingFromPathFailsBeforeAnyLogLine) {
    TempDir empty;
    gittest::ScopedPath path(empty.path().string());
    LogCapture logs;
    EXPECT_EQ(git_error_text([] { _run_git({"clone"}); }), kNotFound);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(RunGit, SuccessLogsTheCommandAndReturnsUntrimmedOutput) {
    struct Case {
        const char* name;
        std::string script;
        std::string out, err;
        std::vector<std::string> stdout_lines;
    };
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "가";
    std::string five_hundred;
    for (int i = 0; i < 500; ++i) five_hundred += "가";
    const Case cases[] = {
        {"silent", "exit 0", "", "", {}},
        {"thousand characters between blank lines",
         "printf '\\n\\n%s\\n\\n' " + q(thousand) + "; printf ' note ' >&2", "\n\n" + thousand + "\n\n",
         " note ", {"debug|stdout: " + five_hundred}},
        {"short padded", "printf '  a b  \\n'", "  a b  \n", "", {"debug|stdout: a b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGit fake(c.script);
        LogCapture logs;
        auto result = _run_git({"for-each-ref", "--format=%(refname) %(objectname)"});
        EXPECT_EQ(result.returncode, 0);
        EXPECT_EQ(result.stdout_text, c.out);
        EXPECT_EQ(result.stderr_text, c.err);
        EXPECT_EQ(result.args, (std::vector<std::string>{fake.program().string(), "for-each-ref",
                                                         "--format=%(refname) %(objectname)"}));
        EXPECT_EQ(logs.with_prefix("debug|stdout:"), c.stdout_lines);
        EXPECT_EQ(logs.lines().front(), "debug|실행: " + fake.program().string() +
                                            " for-each-ref --format=%(refname) %(objectname) (cwd=None)");
        EXPECT_TRUE(logs.with_prefix("error|").empty());
    }
}

TEST(RunGit, NonZeroExitLogsErrorAndRaisesWithTrimmedStderr) {
    struct Case {
        const char* name;
        std::string script;
        std::string command;
        std::string error_line;
        std::string error_text;
    };
    const Case cases[] = {
        {"empty stderr", "echo ignored; exit 3", "push", "error|Git 오류 (rc=3): ", "git push 실패: "},
        {"padded stderr", "printf '\\n  fatal: boom \\n\\n' >&2; exit 128", "clone",
         "error|Git 오류 (rc=128): fatal: boom", "git clone 실패: fatal: boom"},
        {"killed by a signal", "kill -9 $$", "fetch", "error|Git 오류 (rc=-9): ", "git fetch 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGit fake(c.script);
        LogCapture logs;
        EXPECT_EQ(git_error_text([&] { _run_git({c.command, "x"}); }), c.error_text);
        EXPECT_EQ(logs.with_prefix("error|"), std::vector<std::string>{c.error_line});
        EXPECT_TRUE(logs.with_prefix("debug|stdout").empty());
    }
}

TEST(RunGit, TimeOutKillsGitAndRaisesWithoutAnErrorLine) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    FakeGit fake("echo $$ > " + q(pid_file) + "; echo partial; echo oops >&2; exec sleep 30");
    LogCapture logs;
    auto start = Clock::now();
    EXPECT_EQ(git_error_text([] { _run_git({"clone", "--mirror"}, "", TimeLimit(3, std::chrono::milliseconds(100))); }),
              "git clone 타임아웃 (3초)");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(gittest::process_exists(std::stoi(testutil::read_file(pid_file))));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines().front().rfind("debug|실행: ", 0), 0u);
}

TEST(RunGit, OutputDecodesAsUtf8ThenCp949ThenWithReplacements) {
    struct Case {
        const char* name;
        std::string printf_bytes;
        std::string text;
    };
    const Case cases[] = {
        {"utf-8", "\\355\\225\\234", "한"},
        {"cp949", "\\307\\321\\261\\333", "한글"},
        {"neither", "ok\\377\\342\\202", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGit fake("printf '" + c.printf_bytes + "'; printf '" + c.printf_bytes + "' >&2");
        auto result = _run_git({"log"});
        EXPECT_EQ(result.stdout_text, c.text);
        EXPECT_EQ(result.stderr_text, c.text);
    }
}

TEST(RunGit, ChildGetsTheFullEnvironmentWithPromptOffAndCUtf8) {
    setenv("TIDELANE_KEEP", "kept", 1);
    setenv("LC_ALL", "ko_KR.EUC-KR", 1);
    setenv("GIT_TERMINAL_PROMPT", "1", 1);
    FakeGit fake("printf '%s|%s|%s' \"$GIT_TERMINAL_PROMPT\" \"$LC_ALL\" \"$TIDELANE_KEEP\"");
    auto out = _run_git({"env"}).stdout_text;
    unsetenv("TIDELANE_KEEP");
    unsetenv("LC_ALL");
    unsetenv("GIT_TERMINAL_PROMPT");
    EXPECT_EQ(out, "0|C.UTF-8|kept");
}

TEST(RunGit, WorkingFolderIsUsedAndAMissingOneIsNoGitError) {
    TempDir dir;
    FakeGit fake("pwd");
    LogCapture logs;
    EXPECT_EQ(_run_git({"status"}, dir.path().string()).stdout_text,
              std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_TRUE(logs.has("(cwd=" + dir.path().string() + ")"));
    EXPECT_THROW(_run_git({"status"}, (dir / "missing").string()), std::system_error);
    EXPECT_TRUE(logs.has("(cwd=" + (dir / "missing").string() + ")"));
}

TEST(RunGit, UserInfoOfArgumentUrlsNeverReachesLogsOrErrors) {
    const std::string url = "https://s3cr3t-token@dev.example/org/_git/repo";
    const std::string pair_url = "https://user:pa55word@dev.example/x";
    FakeGit fake(
        "echo \"remote: $3\"; "
        "echo \"fatal: could not read Password for 'https://s3cr3t-token@dev.example': no\" >&2; "
        "echo \"fatal: user pa55word\" >&2; exit 128");
    LogCapture logs;
    std::string text = git_error_text([&] { _run_git({"push", url, pair_url}); });
    EXPECT_EQ(text,
              "git push 실패: fatal: could not read Password for 'https://***@dev.example': no\n"
              "fatal: user ***");
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find("s3cr3t-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
    }
    EXPECT_TRUE(logs.has("push https://***@dev.example/org/_git/repo https://***@dev.example/x"));

    FakeGit echoing("echo \"remote: $2\"");
    auto result = _run_git({"fetch", url});
    EXPECT_EQ(result.stdout_text, "remote: https://***@dev.example/org/_git/repo\n");
    EXPECT_EQ(result.args.back(), url);  // the command itself stays as started
}

TEST(MaskUrl, HidesWhatStandsBetweenSchemeAndFirstAt) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://dev.azure.com/org/_git/repo", "https://dev.azure.com/org/_git/repo"},
        {"https://TOKEN@dev.azure.com/org/_git/repo", "https://***@dev.azure.com/org/_git/repo"},
        {"https://user:pass@host:8443/p?q=1", "https://***@host:8443/p?q=1"},
        {"https://host/path@v1/x", "https://***@v1/x"},
        {"https://a@b@c/d", "https://***@b@c/d"},
        {"user@host:repo.git", "user@host:repo.git"},
        {"me@example.com https://host/x", "me@example.com https://host/x"},
        {"origin", "origin"},
        {"", ""},
        {"https://@host/x", "https://***@host/x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_mask_url(in), out) << in;
}

TEST(DecodeOutput, EmptyUtf8Cp949AndReplacement) {
    EXPECT_EQ(_decode_output(""), "");
    EXPECT_EQ(_decode_output("plain\n"), "plain\n");
    EXPECT_EQ(_decode_output("\xC7\xD1\xB1\xDB"), "한글");
    EXPECT_EQ(_decode_output("\xC0\xAF"), "유");  // an overlong in UTF-8, a syllable in CP949
    EXPECT_EQ(_decode_output("a\xFF\xC7"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// SIGINT while git runs: the child is killed and reaped and Interrupted travels on, also
// through the operations that look at GitError. Each case runs in a forked process, so the
// interrupt flag of this process stays clear.
TEST(RunGit, KeyboardInterruptKillsGitAndIsNeverTurnedIntoAGitError) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    const std::filesystem::path dest = dir / "mirror.git";
    FakeGit fake("echo $$ > " + q(pid_file) +
                 "\nif [ \"$1\" = clone ]; then mkdir -p \"$5\"; echo \"$4\" > \"$5/config\"; fi"
                 "\nkill -INT $PPID\nexec sleep 30");
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"run", [] { _run_git({"fetch"}, "", 20); }},
        {"verify", [&] { git_bundle_verify(dir / "x.bundle"); }},
        {"add remote", [&] { git_add_remote(dir.path(), "origin", "https://h/r"); }},
        {"incremental", [&] { git_bundle_create_incremental(dir.path(), dir / "b/x.bundle", {}); }},
        {"clone", [&] { git_clone_bare(std::string("https://tok@h/r"), dest, "https://h/r"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pid_file);
        auto start = Clock::now();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            try {
                platform::install_interrupt_handler();
                c.run();
                code = 1;
            } catch (const platform::Interrupted&) {
                errno = 0;
                // The killed git is reaped: nothing is left to wait for.
                if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) code = 3;
            } catch (...) {
                code = 2;
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: another exception, 3: child left";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_FALSE(gittest::process_exists(std::stoi(testutil::read_file(pid_file))));
    }
    // The interrupted clone leaves no half-made mirror holding the token.
    EXPECT_FALSE(std::filesystem::exists(dest));
}

}  // namespace

TEST(RunGit, ALongRunOfARepositoryIsReportedAlive) {
    FakeGit fake("sleep 2.5");
    LogCapture logs;
    {
        const GitProgressLabel label("core");
        _run_git({"clone", "--mirror"}, "", kGitTimeLimit,
                 {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = true,
                  .progress_every = std::chrono::seconds(1)});
        _run_git({"for-each-ref"}, "", kGitTimeLimit,  // quick local commands say nothing
                 {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = true,
                  .progress_every = std::chrono::seconds(1)});
    }
    // One line a second while git runs (a loaded machine may merge two).
    const auto beats = logs.with_prefix("info|");
    EXPECT_GE(beats.size(), 1u);
    EXPECT_LE(beats.size(), 2u);
    for (const auto& line : beats)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(info\|\[core\] clone 진행 중 \([12]초 경과\))"))) << line;
    logs.clear();
    _run_git({"clone", "--mirror"}, "", kGitTimeLimit,  // outside a repository's run: no label
             {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = true,
              .progress_every = std::chrono::seconds(1)});
    EXPECT_TRUE(logs.with_prefix("info|").empty());
}

TEST(RunGit, VerboseRunsRelayGitsOwnMeterAndKeepItOutOfErrors) {
    // Git's meter: two in-place updates, finished lines, then the failure; the token in a line.
    FakeGit fake(
        "echo \"$*\" > \"$(dirname \"$0\")/args\"\n"
        "printf 'Receiving objects:  10%% (1/10)\\r' >&2; printf 'Receiving objects:  50%% (5/10)\\r' >&2\n"
        "printf 'Receiving objects: 100%% (10/10), done.\\nremote: Counting objects: 3, done.\\n' >&2\n"
        "echo 'fatal: unable to access https://tok123@host/' >&2; exit 128");
    const auto args_seen = [&] { return testutil::read_file(fake.folder() / "args"); };
    const GitRunOptions options{.input = std::nullopt, .env = {}, .secrets = {"tok123"}, .failure_is_error = true,
                                .progress_every = std::chrono::seconds(30)};
    const GitProgressLabel label("core");
    {
        LogCapture verbose;
        EXPECT_EQ(git_error_text([&] { _run_git({"clone", "--mirror", "u", "d"}, "", kGitTimeLimit, options); }),
                  "git clone 실패: fatal: unable to access https://***@host/");
        EXPECT_EQ(args_seen(), "clone --progress --mirror u d\n");
        EXPECT_EQ(verbose.with_prefix("debug|[core] git clone: "),
                  (std::vector<std::string>{"debug|[core] git clone: Receiving objects:  10% (1/10)",
                                            "debug|[core] git clone: Receiving objects: 100% (10/10), done.",
                                            "debug|[core] git clone: remote: Counting objects: 3, done.",
                                            "debug|[core] git clone: fatal: unable to access https://***@host/"}));
        EXPECT_FALSE(verbose.has("tok123"));
    }
    testutil::LogCapture quiet("%l|%v", spdlog::level::info);
    EXPECT_EQ(git_error_text([&] { _run_git({"bundle", "create", "b", "--all"}, "", kGitTimeLimit, options); }),
              "git bundle 실패: Receiving objects:  10% (1/10)\rReceiving objects:  50% (5/10)\r"
              "Receiving objects: 100% (10/10), done.\nremote: Counting objects: 3, done.\n"
              "fatal: unable to access https://***@host/");
    EXPECT_EQ(args_seen(), "bundle create b --all\n");
}
