/*
 * Reads the YAML configuration into one JSON object, checks it as a whole and then answers typed
 * questions about it. load_config runs in a fixed order: text, parsing, required keys, value
 * checks, relative paths, local folders, so a refused value leaves no folder behind. The accessors
 * keep no state: each reads the object again with its own range and default, and load_config calls
 * many of them only for the ConfigError they may throw. The remaining functions turn a checked
 * configuration into folders, a git remote with its credentials, and the list of repositories to
 * work on.
 */
#include "config/config.h"

#include "config/ref_filter.h"
#include "config/link_options.h"
#include "config/watch_options.h"
#include "config/lfs_option.h"
#include "config/repo_name.h"
#include "config/true_or_false.h"
#include "config/whole_number.h"
#include "errors.h"
#include "log/logging.h"
#include "platform/regular_file.h"
#include "platform/system_path.h"
#include "platform/text_decode.h"
#include "util/base64.h"
#include "util/escape_controls.h"
#include "util/path_text.h"
#include "util/text.h"
#include "util/yaml_reader.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace tidelane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A device such as /dev/zero given as the file must not fill the memory.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} * 1024 * 1024;

constexpr std::array kFolderKeys = {"shared_folder", "mirror_folder", "log_folder"};
// A path setting has to be listed here to be checked for control characters and to be resolved
// against the configuration file's folder; left out, a relative value would depend on the working
// folder.
constexpr std::array kPathKeys = {"shared_folder", "mirror_folder", "log_folder", "signing_key", "allowed_signers",
                                  "metrics_file"};

// Configured texts are UTF-8 whatever the system's narrow encoding.
std::string read_config_text(const std::string& config_path) {
    try {
        return platform::read_regular_file(util::path_of(config_path), kMaxConfigBytes);
    } catch (const fs::filesystem_error& e) {
        // Only invalid_argument is reworded as "not a regular file"; other failures keep their own
        // filesystem_error, which is not a ConfigError.
        if (e.code() != std::errc::invalid_argument) throw;
        throw ConfigError("설정 파일이 일반 파일이 아닙니다 (링크, FIFO, 장치나 폴더는 읽지 않습니다): " +
                          util::escape_controls(config_path));
    }
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// What PowerShell 5.1's ">" and Out-File write by default.
constexpr std::array<std::string_view, 2> kUtf16Boms = {"\xFF\xFE", "\xFE\xFF"};
// Used only for the warnings of warn_unknown_keys. A new setting works without being listed, but
// its users are then told that it is ignored.
const std::vector<std::string> kKnownKeys = {
    "shared_folder", "mirror_folder",   "log_folder",          "pat_env_var", "max_bundle_age_days",
    "signing_key",   "allowed_signers", "git_timeout_minutes", "stop_grace_seconds", "prune", "on_diverged", "jobs", "refs",
    "pack_threads",  "pack_window_memory", "link", "max_file_mb", "file_extension", "keep_transfers", "metrics_file",
    "on_failure",    "on_success", "hook_timeout_seconds", "log_retention_days", "lfs", "repos"};
const std::vector<std::string> kKnownRepoKeys = {"name", "url", "remote_url", "prune", "on_diverged", "refs", "keep_transfers", "lfs"};
constexpr double kDefaultAgeDays = 30;
// Beyond this the cut-off no longer fits the clock's count.
constexpr double kMaxAgeDays = 100'000'000;

// The file's text as UTF-8, without the byte-order mark that Windows tools put before it.
std::string config_text(const std::string& config_path) {
    std::string text = read_config_text(config_path);
    // The mark goes before parsing, so the offsets that the parser reports count from the first
    // character after it.
    if (text.starts_with(kUtf8Bom)) text.erase(0, kUtf8Bom.size());
    if (platform::is_valid_utf8(text)) return text;
    const std::string shown = util::escape_controls(config_path);
    // Looking for these marks after the UTF-8 check loses nothing: the bytes FF and FE occur in no
    // valid UTF-8 text, so a file that begins with one of the marks has failed that check.
    for (const std::string_view bom : kUtf16Boms)
        if (text.starts_with(bom))
            throw ConfigError(fmt::format("설정 파일이 UTF-16 텍스트입니다 (PowerShell 5.1의 > 나 Out-File이 저장한 파일). "
                                          "UTF-8로 저장하세요 (PowerShell: Out-File 또는 Set-Content에 -Encoding UTF8): {}",
                                          shown));
    throw ConfigError(
        fmt::format("설정 파일이 UTF-8 텍스트가 아닙니다 (CP949 등 다른 인코딩). UTF-8로 저장하세요: {}", shown));
}

// A tab where the parser stopped, with nothing but blanks before it on its line: YAML indents with
// spaces only, and a tab there is the usual cause of libyaml's "cannot start any token".
bool tab_in_indentation(std::string_view text, std::size_t offset) {
    // The offset may lie at or past the end of the text, where there is no character to look at.
    if (offset >= text.size() || text[offset] != '\t') return false;
    // For "a:\n\tb" with offset 3 the line break is found at 2, the line starts at 3 and nothing
    // stands before the tab, so it counts as indentation. In "a: b\tc" with offset 4 the text "a:
    // b" stands before it, so it does not.
    const std::size_t line_start = text.find_last_of('\n', offset) + 1;  // npos + 1 is 0
    return text.substr(line_start, offset - line_start).find_first_not_of(" \t") == std::string_view::npos;
}

SyncConfig parse_config(const std::string& config_path) {
    const std::string text = config_text(config_path);
    try {
        return parse_yaml(text);
    } catch (const YamlError& e) {
        std::string message = fmt::format("YAML 형식 오류 ({}): {}", util::escape_controls(config_path), e.what());
        // The offset refers to the decoded text held above, not to the bytes on disk, so the hint
        // has to be worked out here while that text is at hand.
        if (tab_in_indentation(text, e.offset)) message += " (들여쓰기에 탭 문자가 있습니다: YAML은 공백으로만 들여씁니다)";
        throw ConfigError(message);
    }
}

// Being noreturn, it may end a function that returns a value, as in diverged_policy, and callers
// may go on using a value they have just tested.
[[noreturn]] void wrong_value(const std::string& key, const std::string& expected) {
    throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: {} ({})", key, expected));
}

// An `on_diverged` value: nothing when not set; a ConfigError naming `shown` unless one of the three.
std::optional<DivergedPolicy> diverged_policy(const json& holder, const std::string& shown) {
    // A holder that is no object yields end(), so a malformed list entry reads as one without the
    // setting instead of throwing a JSON type error.
    const auto it = holder.is_object() ? holder.find("on_diverged") : holder.end();
    if (it == holder.end() || it->is_null()) return std::nullopt;
    if (*it == "keep") return DivergedPolicy::keep;
    if (*it == "skip") return DivergedPolicy::skip;
    if (*it == "force") return DivergedPolicy::force;
    wrong_value(shown, "keep, skip, force 중 하나여야 합니다");
}

// A NUL would silently cut the path short at the system call.
bool usable_as_path(const json& value) {
    // The type test has to come first: get_ref throws on a value that is not a string.
    return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

// Control characters in a path are nearly always YAML's escapes at work: in double quotes
// "C:\tidelane\new" holds a tab and a line break. Windows refuses them in names in any case.
void check_no_controls(const SyncConfig& cfg, const char* key) {
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_string() || !util::has_controls(it->get_ref<const std::string&>())) return;
    throw ConfigError(fmt::format(
        "설정 값이 올바르지 않습니다: {} = {} (경로에 제어 문자가 있습니다. 큰따옴표 안에서는 YAML이 \\t, \\n 같은 "
        "글자를 탭이나 줄바꿈으로 바꿉니다: Windows 경로는 작은따옴표로 쓰세요)",
        key, util::escape_controls(it->get<std::string>())));
}

// Each name is refused here, before anything is made, rather than by the first folder operation
// with a low-level text. Names equal but for letter case would share one folder on Windows and mix
// two upstreams in it; names equal outright are one repository listed twice.
void check_repo_names(const json& repos) {
    // Maps each case-folded name to the index of the first entry that has it.
    std::unordered_map<std::string, std::size_t> first_of_folded;
    for (std::size_t i = 0; i < repos.size(); ++i) {
        const auto name_it = repos[i].is_object() ? repos[i].find("name") : repos[i].end();
        // Entries without a text name are passed over here, which also guarantees that each index
        // in the map leads to an entry whose name is a string.
        if (name_it == repos[i].end() || !name_it->is_string()) continue;
        const std::string& name = name_it->get_ref<const std::string&>();
        if (const auto fault = repo_name_fault(name))
            throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: repos[{}].name = {} ({})", i, shown_repo_name(name), *fault));
        // emplace leaves an existing entry alone, so `first` leads to the earliest holder of the
        // folded name. With "Tools" at 0 and "tools" at 2, the second emplace adds nothing, finds
        // index 0, and the differing spelling is refused. A second "Tools" spelled the same passes
        // this check.
        const auto [first, added] = first_of_folded.emplace(util::fold_case(name), i);
        const std::string& earlier = repos[first->second].at("name").get_ref<const std::string&>();
        if (!added && earlier != name)
            throw ConfigError(fmt::format(
                "설정 값이 올바르지 않습니다: repos[{}].name = {} (repos[{}]의 {}와 대소문자만 다릅니다: Windows에서는 같은 폴더가 됩니다)",
                i, shown_repo_name(name), first->second, shown_repo_name(earlier)));
    }
}

// A relative path is taken from the configuration file's folder: the working folder of a scheduled
// task or a service (C:\Windows\System32, /) is no place for a repository.
void resolve_relative_paths(SyncConfig& cfg, const std::string& config_path) {
    const fs::path base = util::path_of(config_path).parent_path();
    for (const char* key : kPathKeys) {
        const auto it = cfg.find(key);
        // Missing, non-text and empty values stay as they are. The others are rewritten in place,
        // so later readers of the configuration get the resolved path without knowing where the
        // file was.
        if (it == cfg.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
        *it = platform::path_from(base, util::path_of(it->get<std::string>())).string();
    }
    resolve_event_programs(cfg, base);
}

}  // namespace

// An absent or empty setting is a valid answer here and gives nothing, while a value of the wrong
// type or with a NUL throws. Whether the file exists is not looked at.
std::optional<fs::path> config_file(const SyncConfig& cfg, const std::string& key) {
    auto it = cfg.is_object() ? cfg.find(key) : cfg.end();
    if (it == cfg.end() || is_empty_value(*it)) return std::nullopt;
    if (!usable_as_path(*it)) wrong_value(key, "파일 경로 문자열이어야 합니다");
    return util::path_of(it->get<std::string>());
}

// Unlike config_file, this treats an absent or empty value as an error, because its callers cannot
// go on without the folder.
fs::path config_folder(const SyncConfig& cfg, const std::string& key) {
    auto it = cfg.is_object() ? cfg.find(key) : cfg.end();
    if (it == cfg.end() || is_empty_value(*it) || !usable_as_path(*it)) wrong_value(key, "폴더 경로 문자열이어야 합니다");
    return util::path_of(it->get<std::string>());
}

SyncConfig load_config(const std::string& config_path, Folders folders) {
    std::error_code ec;
    // The error_code form keeps a failed lookup from throwing here. Only a path that is certainly
    // absent is reported as not found; other failures, such as denied access, show up when the
    // file is read.
    if (fs::status(util::path_of(config_path), ec).type() == fs::file_type::not_found)
        throw ConfigError("설정 파일을 찾을 수 없습니다: " + util::escape_controls(config_path));

    SyncConfig cfg = parse_config(config_path);
    // Refuses a document whose top level is a list or a single value, and a mapping without
    // entries; the lookups below rely on an object.
    if (!cfg.is_object() || cfg.empty()) throw ConfigError("유효하지 않은 설정 파일: " + util::escape_controls(config_path));

    // Only the presence of the key is tested. An empty shared_folder or mirror_folder therefore
    // passes the load and is refused by config_folder when the folder is first needed.
    for (const char* key : {"shared_folder", "mirror_folder", "repos"})
        if (!cfg.contains(key)) throw ConfigError(std::string("필수 설정 누락: ") + key);
    const json& repos = cfg.at("repos");
    // Emptiness is judged before the type, so that a value counted as empty gets the message about
    // an empty list rather than the one about a wrong type.
    if (is_empty_value(repos)) throw ConfigError("repos 목록이 비어있습니다");
    if (!repos.is_array()) wrong_value("repos", "목록이어야 합니다");

    // Every value is checked before the first folder is made.
    for (const char* key : kFolderKeys) {
        auto it = cfg.find(key);
        if (it != cfg.end() && !is_empty_value(*it) && !usable_as_path(*it)) wrong_value(key, "문자열이어야 합니다");
    }
    for (const char* key : {"signing_key", "allowed_signers", "metrics_file"}) config_file(cfg, key);
    for (const char* key : kPathKeys) check_no_controls(cfg, key);
    check_repo_names(repos);
    // From here on the results are dropped: the calls are made for the errors they throw, and the
    // same functions read the values again when they are used. A new setting's check belongs in
    // this group, ahead of the folder creation.
    max_bundle_age(cfg);
    git_time_limit_seconds(cfg);
    stop_grace(cfg);
    jobs(cfg);
    pack_settings(cfg);
    true_or_false(cfg, "prune", "prune");
    diverged_policy(cfg, "on_diverged");
    RefFilter::check(cfg, "refs");
    check_link_options(cfg);
    check_watch_options(cfg);
    check_lfs_option(cfg);
    // The same per-repository settings are checked again under a name that says which entry is
    // meant, counted from 1.
    for (size_t i = 0; i < repos.size(); ++i) {
        true_or_false(repos[i], "prune", fmt::format("repos[{}].prune", i + 1));
        diverged_policy(repos[i], fmt::format("repos[{}].on_diverged", i + 1));
        RefFilter::check(repos[i], fmt::format("repos[{}].refs", i + 1));
    }
    // This comes after the checks, so that their messages quote the paths as the file has them,
    // and before create_local_folders, which would otherwise make relative folders under the
    // working folder.
    resolve_relative_paths(cfg, config_path);
    if (folders == Folders::create) create_local_folders(cfg);
    return cfg;
}

// Covers only the mirror and log folders; the shared folder has its own rules in
// prepare_shared_folder. Unset folders are skipped.
void create_local_folders(const SyncConfig& cfg) {
    for (const char* key : {"mirror_folder", "log_folder"}) {
        auto it = cfg.find(key);
        if (it == cfg.end() || is_empty_value(*it)) continue;
        std::error_code failure;
        fs::create_directories(util::path_of(it->get<std::string>()), failure);
        // The error code decides, not the return value: create_directories also returns false when
        // the folder was already there, which is no failure here.
        if (failure)
            throw ConfigError(fmt::format("폴더를 만들 수 없습니다: {} = {} ({})", key,
                                          util::escape_controls(it->get<std::string>()), failure.message()));
    }
}

void prepare_shared_folder(const SyncConfig& cfg, SharedFolderUse use) {
    const fs::path folder = config_folder(cfg, "shared_folder");
    std::error_code ec;
    // A lookup that fails, as on a disconnected drive, counts as no folder. With may_be_missing
    // the function returns in either case and creates nothing.
    if (fs::is_directory(folder, ec) || use == SharedFolderUse::may_be_missing) return;
    if (use == SharedFolderUse::must_exist)
        throw ConfigError(fmt::format("공유 폴더가 없습니다: {} (네트워크 드라이브가 연결되어 있는지 확인하세요)", util::shown_path(folder)));
    // Reached only when the folder is absent and the use neither tolerates nor forbids that. The
    // call resets ec, so what the lookup above left in it does not count as a failure.
    fs::create_directories(folder, ec);
    if (ec) throw ConfigError(fmt::format("공유 폴더를 만들 수 없습니다: {} ({})", util::shown_path(folder), ec.message()));
    logging::get("tidelane.config")->warn(fmt::format("공유 폴더가 없어 새로 만들었습니다: {}", util::shown_path(folder)));
}

// An unknown key is never an error, only a warning. load_config does not call this, so a caller
// that wants the warnings has to ask for them.
void warn_unknown_keys(const SyncConfig& cfg) {
    const auto log = logging::get("tidelane.config");
    const auto known = [](const std::vector<std::string>& keys, const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    for (const auto& [key, value] : cfg.items())
        if (!known(kKnownKeys, key))
            log->warn(fmt::format("알 수 없는 설정 키를 무시합니다: {} (아는 키: {})", key, fmt::join(kKnownKeys, ", ")));
    const auto repos = cfg.find("repos");
    if (repos == cfg.end() || !repos->is_array()) return;
    for (std::size_t i = 0; i < repos->size(); ++i) {
        // Iterating over an entry that is a plain text or number would yield no usable key names,
        // so only objects are searched.
        if (!(*repos)[i].is_object()) continue;
        for (const auto& [key, value] : (*repos)[i].items())
            if (!known(kKnownRepoKeys, key))
                log->warn(fmt::format("알 수 없는 설정 키를 무시합니다: repos[{}].{} (아는 키: {})", i, key,
                                      fmt::join(kKnownRepoKeys, ", ")));
    }
}

namespace {

// A top-level whole number, named by its key.
std::optional<long long> top_number(const SyncConfig& cfg, const char* key, long long low, long long high,
                                    const char* unit) {
    // The key serves both for the lookup and as the name shown in messages. An empty result leaves
    // the choice of a default to the caller.
    return whole_number(cfg, key, key, low, high, unit);
}

}  // namespace

std::optional<int> git_time_limit_seconds(const SyncConfig& cfg) {
    constexpr long long kWeekMinutes = 7 * 24 * 60;
    // The upper bound is 10080 minutes, or 604800 seconds, so the multiplication and the cast to
    // int cannot overflow. A setting of 30 gives 1800.
    const auto minutes = top_number(cfg, "git_timeout_minutes", 1, kWeekMinutes, "분");
    return minutes ? std::optional<int>(static_cast<int>(*minutes * 60)) : std::nullopt;
}

namespace {

// A size as git reads it: digits, then k, m or g (either case) at most; nothing unless below 4g.
std::optional<std::string> git_size(const json& value) {
    constexpr unsigned long long kBelow = 4ULL << 30;
    std::string text;
    // A negative number, a fraction, a boolean or a list leaves the text empty, and the test for
    // zero digits below then refuses it.
    if (value.is_number_integer() && value.get<long long>() >= 0) text = std::to_string(value.get<long long>());
    else if (value.is_string()) text = value.get<std::string>();
    // Ten digits are enough for every plain byte count below 4g and keep the product in range:
    // 9999999999 times 2^30 is about 1.07e19, under the 1.84e19 that 64 unsigned bits hold.
    constexpr std::size_t kMostDigits = 10;
    // When the text is all digits the search gives npos, which min turns into the text's length.
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    // At most one character may follow the digits: "256m" has 3 digits and length 4 and goes on,
    // "256mb" has length 5 and is refused.
    if (digits == 0 || digits > kMostDigits || text.size() > digits + 1) return std::nullopt;
    unsigned long long factor = 1;
    if (digits < text.size()) {
        // The cast to unsigned char is required: tolower is undefined for negative values, which
        // bytes of non-ASCII text can be where char is signed.
        const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digits])));
        if (unit == 'k') factor = 1ULL << 10;
        else if (unit == 'm') factor = 1ULL << 20;
        else if (unit == 'g') factor = 1ULL << 30;
        else return std::nullopt;
    }
    // The limit itself is excluded: "4g" equals kBelow and is refused, while "4095m" gives
    // 4293918720 and passes. The text is returned as written, because git applies the unit itself.
    if (std::stoull(text.substr(0, digits)) * factor >= kBelow) return std::nullopt;
    return text;
}

}  // namespace

// A setting that is not given is left out of the list altogether, so git's own configuration or
// default stays in force for it.
GitSettings pack_settings(const SyncConfig& cfg) {
    constexpr long long kMostThreads = 256;
    GitSettings settings;
    if (const auto threads = top_number(cfg, "pack_threads", 1, kMostThreads, "스레드 수"))
        settings.emplace_back("pack.threads", std::to_string(*threads));
    const auto memory = cfg.find("pack_window_memory");
    // Null reads as not set, but an empty text does not: it has no digits, so git_size gives
    // nothing and the value is refused.
    if (memory != cfg.end() && !memory->is_null()) {
        const auto size = git_size(*memory);
        if (!size) wrong_value("pack_window_memory", "256m처럼 바이트 수에 k, m, g를 붙일 수 있는 4g 미만의 크기여야 합니다");
        settings.emplace_back("pack.windowMemory", *size);
    }
    return settings;
}

bool prune_enabled(const SyncConfig& cfg, const RepoConfig& repo) {
    // The repository's own value wins, even when it is false and the top level says true; without
    // either, pruning is off. The top-level value is evaluated in every case, as value_or computes
    // its argument first.
    return true_or_false(repo, "prune", "prune").value_or(true_or_false(cfg, "prune", "prune").value_or(false));
}

int jobs(const SyncConfig& cfg) { return static_cast<int>(top_number(cfg, "jobs", 1, kMaxJobs, "개").value_or(1)); }

DivergedPolicy on_diverged(const SyncConfig& cfg, const RepoConfig& repo) {
    // Same precedence as prune_enabled: a repository's "skip" beats a top-level "force", and keep
    // applies when neither is set.
    return diverged_policy(repo, "on_diverged").value_or(diverged_policy(cfg, "on_diverged").value_or(DivergedPolicy::keep));
}

std::chrono::seconds stop_grace(const SyncConfig& cfg) {
    constexpr long long kDefault = 30;
    constexpr long long kMax = 3600;
    // Zero is allowed here, unlike in the other numeric limits, and stays distinct from an absent
    // setting, which gives 30 seconds.
    return std::chrono::seconds(top_number(cfg, "stop_grace_seconds", 0, kMax, "초").value_or(kDefault));
}

util::LocalMicros max_bundle_age(const SyncConfig& cfg) {
    const auto it = cfg.find("max_bundle_age_days");
    if (it == cfg.end()) return static_cast<util::LocalMicros>(kDefaultAgeDays) * util::kMicrosPerDay;
    // Anything that is not a number becomes NAN and is refused below. That includes null: only
    // leaving the key out selects the default.
    const double days = it->is_number() ? it->get<double>() : NAN;
    // The range is symmetrical, so negative ages are accepted too. Fractions are allowed: 0.5
    // stands for half a day's microseconds.
    if (!std::isfinite(days) || std::fabs(days) > kMaxAgeDays)
        throw ConfigError(
            fmt::format("max_bundle_age_days는 일 수를 나타내는 숫자여야 합니다: {}", it->dump()));
    // Rounded to whole microseconds, an exact half to even (the default rounding mode).
    return static_cast<util::LocalMicros>(std::nearbyint(days * static_cast<double>(util::kMicrosPerDay)));
}

// The configuration holds the name of an environment variable, not the token. Without a name the
// answer is a silent nothing; a name that leads to no value is logged as a warning, and the run
// goes on without a token.
std::optional<std::string> get_pat(const SyncConfig& cfg) {
    auto it = cfg.is_object() ? cfg.find("pat_env_var") : cfg.end();
    if (it == cfg.end() || is_empty_value(*it)) return std::nullopt;
    // A name that is no text, or that no variable can have, is reported like an unset variable.
    std::string name = it->is_string() ? it->get<std::string>() : it->dump();
    // The explicit length 2 makes the NUL part of the search set; built from the literal alone,
    // the string would end before it and hold only "=".
    bool valid_name = it->is_string() && name.find_first_of(std::string("=\0", 2)) == std::string::npos;
    const char* value = valid_name ? std::getenv(name.c_str()) : nullptr;
    // A variable that exists but is empty counts as unset, so a token returned from here has at
    // least one character.
    if (!value || !*value) {
        logging::get("tidelane.config")
            ->warn(fmt::format("환경변수 {}가 설정되지 않았습니다. PAT 없이 진행합니다.", name));
        return std::nullopt;
    }
    // Copied at once, because the memory getenv points to belongs to the environment and may
    // change with it.
    return std::string(value);
}

GitRemote build_authenticated_remote(const std::string& url, const std::optional<std::string>& pat) {
    // Without a token the url is passed on untouched, including a user name written in it.
    if (!pat || pat->empty()) return GitRemote(url);
    GitRemote remote(url);
    const auto separator = url.find("://");
    if (separator != std::string::npos) {
        std::string rest = url.substr(separator + 3);
        const auto at = rest.find('@');
        if (at != std::string::npos) rest.erase(0, at + 1);
        remote.url = url.substr(0, separator) + "://" + rest;
    }
    // Basic authentication encodes "user:password"; the token takes the user's place and the
    // password stays empty. A token "abc" is encoded as "abc:", which gives "YWJjOg==".
    const std::string credentials = util::base64(*pat + ":");
    // git reads these variables as extra configuration, which keeps the header off the command
    // line and out of the url. They have to reach the environment of the git process. The key
    // contains the rewritten url, so it must be built after the user part is removed, and git
    // applies the header only to requests matching that url.
    remote.env = {{"GIT_CONFIG_COUNT", "1"},
                  {"GIT_CONFIG_KEY_0", "http." + remote.url + ".extraHeader"},
                  {"GIT_CONFIG_VALUE_0", "Authorization: Basic " + credentials}};
    // Both forms are listed, since a search for the token would not find its encoded form.
    remote.secrets = {*pat, credentials};
    return remote;
}

// Applies the same rule as check_repo_names, but for names handed in by a caller, which need not
// come from a loaded configuration. It throws invalid_argument rather than ConfigError.
void check_repo_name(const std::string& name) {
    if (const auto fault = repo_name_fault(name))
        throw std::invalid_argument(
            fmt::format("폴더 이름으로 쓸 수 없는 repo 이름입니다: {} ({})", shown_repo_name(name), *fault));
}

fs::path get_bundle_dir(const SyncConfig& cfg, const std::string& repo_name) {
    check_repo_name(repo_name);
    const fs::path bundles = config_folder(cfg, "shared_folder") / "bundles";
    // ensure_real_folder makes a single level only, so the shared folder has to exist before the
    // two calls below.
    fs::create_directories(bundles.parent_path());
    fs::path dir = bundles / util::path_of(repo_name);
    // The parent goes first: if "bundles" were a link, creating the repository's folder would
    // already write through it.
    ensure_real_folder(bundles);
    ensure_real_folder(dir);
    return dir;
}

void ensure_real_folder(const fs::path& dir) {
    std::error_code ec;
    // symlink_status looks at the entry itself; status would follow a link and report the folder
    // behind it as a real one.
    const auto status = fs::symlink_status(dir, ec);
    // Tested before ec, because looking up a missing path may set ec as well, and that case is to
    // create the folder, not to refuse it.
    if (status.type() == fs::file_type::not_found) {
        fs::create_directory(dir);
        return;
    }
    // A link here would lead the bundles, and the clean-up's deletions, out of the shared folder.
    if (ec || status.type() != fs::file_type::directory)
        throw std::runtime_error(fmt::format("실제 폴더가 아니어서 쓰지도 지우지도 않습니다 (링크나 파일): {}", util::shown_path(dir)));
}

// Only works out the path, "tools" giving "tools.git" under the mirror folder, and unlike
// get_bundle_dir creates nothing.
fs::path get_mirror_dir(const SyncConfig& cfg, const std::string& repo_name) {
    check_repo_name(repo_name);
    return config_folder(cfg, "mirror_folder") / util::path_of(repo_name + ".git");
}

std::string repo_text(const RepoConfig& repo, const std::string& key) {
    auto it = repo.is_object() ? repo.find(key) : repo.end();
    // An absent or null value has its own exception type, so a caller can tell it from a value of
    // the wrong type. An empty text is returned as it is.
    if (it == repo.end() || it->is_null()) throw MissingKey(key);
    if (!it->is_string()) wrong_value(key, "문자열이어야 합니다");
    return it->get<std::string>();
}

// The result points into cfg, so cfg must outlive it and must not be changed meanwhile. A target
// that matches nothing gives an empty list, not an error; reporting that is up to the caller.
std::vector<SelectedRepo> select_repos(const SyncConfig& cfg, const std::optional<std::string>& target_repo) {
    const auto repos = cfg.find("repos");
    if (repos == cfg.end() || !repos->is_array()) throw ConfigError("repos는 저장소 항목의 목록이어야 합니다");
    // An empty target means the same as none: all entries are chosen.
    const bool filtered = target_repo && !target_repo->empty();
    std::vector<SelectedRepo> chosen;
    for (std::size_t i = 0; i < repos->size(); ++i) {
        const RepoConfig& entry = (*repos)[i];
        const auto name_it = entry.is_object() ? entry.find("name") : entry.end();
        std::optional<std::string> name;
        if (name_it != entry.end() && name_it->is_string()) name = name_it->get<std::string>();
        // An entry without a text name never equals a target but is included when there is no
        // filter. The index is the position in the full list: with a, b, c and target "b", the
        // single result has index 1. The name is moved only after the comparison has used it.
        if (!filtered || name == *target_repo) chosen.push_back({i, &entry, std::move(name)});
    }
    return chosen;
}

}  // namespace tidelane
