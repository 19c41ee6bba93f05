#include "git/git_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "git/remote_url_config.h"
#include "log/logging.h"
#include "platform/file_tree.h"
#include "platform/system_path.h"
#include "util/text.h"

namespace tidelane {
namespace {

namespace fs = std::filesystem;
using util::split_lines;
using util::trim;

std::shared_ptr<spdlog::logger> log() { return logging::get("tidelane.git_bundle"); }

// Each name once, where it first came, with the value it came with last.
RefMap without_repeats(RefMap listed) {
    RefMap refs;
    std::unordered_map<std::string, size_t> index;
    for (auto& [name, value] : listed) {
        auto [it, fresh] = index.emplace(name, refs.size());
        if (fresh) refs.emplace_back(std::move(name), std::move(value));
        else refs[it->second].second = std::move(value);
    }
    return refs;
}

// Git resolves a relative path against its own working folder, the program against its own:
// an absolute path names the same file for both and can never be read as an option.
std::string for_git(const fs::path& path) { return platform::absolute_path(path).string(); }

}  // namespace

RefMap _parse_refs(std::string_view listing) {
    RefMap refs;
    refs.reserve(static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1);
    for (std::string_view raw : split_lines(trim(listing))) {
        std::string_view line = trim(raw);
        size_t blank = line.find(' ');
        if (line.empty() || blank == std::string_view::npos) continue;
        refs.emplace_back(std::string(line.substr(0, blank)), std::string(line.substr(blank + 1)));
    }
    // git lists refs by name: then they need no index to tell a repeat.
    if (!names_rise(refs)) return without_repeats(std::move(refs));
    return refs;
}

void git_clone_bare(const GitRemote& source, const fs::path& dest, const std::string& stored_url,
                    TimeLimit limit, const GitSettings& settings) {
    const std::string& url = source.url;
    log()->info(fmt::format("Mirror clone: {} → {}", _mask_url(url), dest.string()));
    const std::string target = for_git(dest);
    fs::create_directories(platform::absolute_path(dest).parent_path());
    const bool existed = fs::exists(fs::symlink_status(dest));
    // A clone killed at its time limit or by an interrupt leaves a half-made mirror whose
    // configuration holds the token; the next run, or the next try, would take it for a finished one.
    const auto remove_half_made = [&] {
        if (!existed) platform::remove_tree(dest);
    };
    GitRunOptions options = network_options(source);
    options.before_retry = remove_half_made;
    options.settings = settings;
    try {
        // "--" keeps a URL that starts with "-" from being taken as an option.
        _run_git({"clone", "--mirror", "--", url, target}, "", source.time_limit_seconds ? *source.time_limit_seconds : limit,
                 options);
    } catch (...) {
        remove_half_made();
        throw;
    }
    if (stored_url == url) return;
    try {
        _run_git({"remote", "set-url", "--", "origin", stored_url}, dest.string());
    } catch (...) {
        platform::remove_tree(dest);
        throw;
    }
}

void git_fetch_all(const fs::path& repo_path, const GitRemote& source, const GitSettings& settings) {
    log()->info(fmt::format("Fetch all: {}", repo_path.string()));
    GitRunOptions options = network_options(source);
    options.settings = settings;
    _run_git({"fetch", "--prune", "--", source.url, "+refs/*:refs/*"}, repo_path.string(),
             source.time_limit_seconds.value_or(kGitTimeLimit), options);
}

void git_repair_remote_url(const fs::path& repo_path, const std::string& name, const std::string& url) {
    if (remote_url_known_settled(repo_path, name, url)) return;
    settle_remote_url(repo_path, name, url, read_remote_url_config(repo_path, name, url));
    note_remote_url_settled(repo_path, name, url);
}

RefMap git_get_refs(const fs::path& repo_path) {
    auto result =
        _run_git({"for-each-ref", "--format=%(refname) %(objectname)"}, repo_path.string());
    RefMap refs = _parse_refs(result.stdout_text);
    log()->debug(fmt::format("refs 수: {}", refs.size()));
    return refs;
}

namespace {

// What a bundle carries: every ref, or only `only` (named on standard input, like the exclusions).
std::vector<std::string> bundle_create_args(const std::string& target, const std::optional<RefMap>& only,
                                            std::string& input) {
    if (!only) return {"bundle", "create", target, "--all", "--stdin"};
    std::string names;
    for (const auto& [name, id] : *only) names += name + "\n";
    input = names + input;
    return {"bundle", "create", target, "--stdin"};
}

}  // namespace

void git_bundle_create_full(const fs::path& repo_path, const fs::path& bundle_path, const std::optional<RefMap>& only,
                            const GitSettings& settings) {
    log()->info(fmt::format("전체 번들 생성: {}", bundle_path.string()));
    const std::string target = for_git(bundle_path);
    fs::create_directories(platform::absolute_path(bundle_path).parent_path());
    GitRunOptions options;
    options.settings = settings;
    if (!only) {
        _run_git({"bundle", "create", target, "--all"}, repo_path.string(), kLongGitTimeLimit, options);
        return;
    }
    std::string input;
    const auto args = bundle_create_args(target, only, input);
    options.input = input;
    _run_git(args, repo_path.string(), kLongGitTimeLimit, options);
}

void git_bundle_create_incremental(const fs::path& repo_path, const fs::path& bundle_path,
                                   const RefMap& exclude_refs, const std::optional<RefMap>& only,
                                   const GitSettings& settings) {
    log()->info(fmt::format("증분 번들 생성: {} (제외 ref: {}개)", bundle_path.string(),
                            exclude_refs.size()));
    const std::string target = for_git(bundle_path);
    fs::create_directories(platform::absolute_path(bundle_path).parent_path());
    // The exclusions go through standard input: on the command line a repository with tens of
    // thousands of refs would exceed the system's limit on argument length.
    std::string exclusions;
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, id] : exclude_refs) {
        // Thousands of refs share a few ids: each is looked at once. A line break would let a
        // recorded id add lines of its own; without it the bundle only grows, it never loses anything.
        if (!seen.insert(id).second || id.find_first_of("\r\n") != std::string::npos) continue;
        exclusions += '^';
        exclusions += id;
        exclusions += '\n';
    }
    try {
        // Nothing new to bundle is a normal outcome, told below at INFO level.
        const auto args = bundle_create_args(target, only, exclusions);
        GitRunOptions options{.input = exclusions, .env = {}, .secrets = {}, .failure_is_error = false};
        options.settings = settings;
        _run_git(args, repo_path.string(), kLongGitTimeLimit, options);
    } catch (const GitError& e) {
        if (nothing_new_to_bundle(e)) {
            log()->info(fmt::format("변경사항 없음, 번들 생성 건너뜀: {}",
                                    bundle_path.filename().string()));
            if (fs::exists(fs::symlink_status(bundle_path))) fs::remove(bundle_path);
        } else {
            log()->error(e.what());
        }
        throw;
    }
}

bool nothing_new_to_bundle(const GitError& e) {
    std::string text = e.what();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("refusing to create empty bundle") != std::string::npos ||
           text.find("nothing to pack") != std::string::npos;
}

bool git_bundle_verify(const fs::path& bundle_path, const std::optional<fs::path>& repo_path,
                       TimeLimit limit) {
    log()->info(fmt::format("번들 검증: {}", bundle_path.string()));
    try {
        _run_git({"bundle", "verify", for_git(bundle_path)},
                 repo_path ? repo_path->string() : std::string(), limit);
        return true;
    } catch (const GitError&) {
        log()->warn(fmt::format("번들 검증 실패: {}", bundle_path.string()));
        return false;
    }
}

void git_init_bare(const fs::path& dest) {
    log()->info(fmt::format("Bare init: {}", dest.string()));
    fs::create_directories(dest);
    _run_git({"init", "--bare"}, dest.string());
}

bool git_bare_repo_made(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "HEAD", ec) && fs::is_regular_file(dir / "config", ec);
}

void git_add_remote(const fs::path& repo_path, const std::string& name, const std::string& url) {
    if (remote_url_known_settled(repo_path, name, url)) return;
    RemoteUrlConfig found = read_remote_url_config(repo_path, name, url);
    if (found.urls.empty()) {
        try {
            // A remote without a URL may still have a section, and git then refuses to add it: the
            // URL is set below instead, with no error line for an operator to be alerted by.
            _run_git({"remote", "add", "--", name, url}, repo_path.string(), kGitTimeLimit,
                     {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = false});
            found.urls = {url};
        } catch (const GitError&) {
        }
    }
    settle_remote_url(repo_path, name, url, found);
    note_remote_url_settled(repo_path, name, url);
}

void git_fetch_bundle(const fs::path& repo_path, const fs::path& bundle_path) {
    log()->info(fmt::format("번들에서 fetch: {}", bundle_path.string()));
    _run_git({"fetch", for_git(bundle_path), "refs/*:refs/*", "--force"}, repo_path.string(),
             kLongGitTimeLimit);
}

std::optional<std::vector<std::string>> git_bundle_unbundle(const fs::path& repo_path, const fs::path& bundle_path) {
    log()->info(fmt::format("번들의 개체 저장: {}", bundle_path.string()));
    GitRunOptions options;
    options.exit_code_is_result = true;
    const auto result =
        _run_git({"bundle", "unbundle", for_git(bundle_path)}, repo_path.string(), kLongGitTimeLimit, options);
    if (result.returncode != 0) {
        log()->warn(fmt::format("번들 검증 실패: {}", bundle_path.string()));
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const auto& [id, ref] : _parse_refs(result.stdout_text)) ids.push_back(id);
    return ids;
}

std::vector<std::string> git_present_objects(const fs::path& repo_path, const std::vector<std::string>& ids) {
    std::string input;
    for (const auto& id : ids) {
        // One id per line: a line break inside one would ask about something else.
        if (id.find_first_of("\r\n") == std::string::npos) input += id + "\n";
    }
    const auto result = _run_git({"cat-file", "--batch-check=%(objectname)"}, repo_path.string(), kGitTimeLimit,
                                 {.input = input, .env = {}, .secrets = {}, .failure_is_error = true});
    // Present objects come back as their full id, missing ones as "<id> missing".
    std::vector<std::string> present;
    for (std::string_view line : split_lines(result.stdout_text)) {
        line = trim(line);
        if (!line.empty() && line.find(' ') == std::string_view::npos) present.emplace_back(line);
    }
    return present;
}

void git_pack_refs(const fs::path& repo_path) {
    try {
        _run_git({"pack-refs", "--all"}, repo_path.string(), kGitTimeLimit,
                 {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = false});
    } catch (const GitError& e) {
        log()->warn(fmt::format("refs 정리 실패 (계속 진행합니다): {}", e.what()));
    }
}

void git_tidy_when_due(const fs::path& repo_path, const GitSettings& pack) {
    try {
        GitRunOptions options{.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = false};
        options.settings = pack;
        options.settings.emplace_back("gc.autoDetach", "false");
        _run_git({"gc", "--auto", "--quiet"}, repo_path.string(), kLongGitTimeLimit, options);
    } catch (const GitError& e) {
        log()->warn(fmt::format("저장소 정리 실패 (계속 진행합니다): {}", e.what()));
    }
}

namespace {

bool is_plain_word(const std::string& word) {
    return !word.empty() && std::none_of(word.begin(), word.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// One transaction of update-ref commands, each "<verb> <ref> <id>...": all are done, or none (GitError).
void ref_transaction(const fs::path& repo_path, const std::vector<std::vector<std::string>>& commands) {
    std::string input = "start\n";
    for (const auto& words : commands) {
        // Each command is one line of words: a blank or control character would add commands.
        if (!std::all_of(words.begin(), words.end(), is_plain_word))
            throw GitError(fmt::format("git update-ref 실패: 잘못된 ref: {}", words.at(1)));
        for (const auto& word : words) input += word + (&word == &words.back() ? "\n" : " ");
    }
    input += "prepare\ncommit\n";
    _run_git({"update-ref", "--stdin"}, repo_path.string(), kGitTimeLimit,
             {.input = input, .env = {}, .secrets = {}, .failure_is_error = true});
}

void update_refs_transaction(const fs::path& repo_path, const RefMap& refs, const char* verb) {
    std::vector<std::vector<std::string>> commands;
    for (const auto& [name, id] : refs) commands.push_back({verb, name, id});
    ref_transaction(repo_path, commands);
}

}  // namespace

void git_update_refs(const fs::path& repo_path, const RefMap& refs) { update_refs_transaction(repo_path, refs, "update"); }

void git_delete_refs(const fs::path& repo_path, const RefMap& refs) { update_refs_transaction(repo_path, refs, "delete"); }

RefMap git_move_refs(const fs::path& repo_path, const RefMap& wanted, RefMap listed) {
    // Views `listed`, whose names stay in place until the walk is done.
    RefWalk walk(listed);
    std::vector<std::vector<std::string>> commands;
    RefMap made;
    for (const auto& [name, id] : wanted) {
        const size_t at = walk.find(name);
        if (at == RefWalk::npos) {
            commands.push_back({"create", name, id});
            made.emplace_back(name, id);
        } else if (listed[at].second != id) {
            commands.push_back({"update", name, id, listed[at].second});
            listed[at].second = id;
        }
    }
    if (commands.empty()) return listed;
    ref_transaction(repo_path, commands);
    listed.insert(listed.end(), made.begin(), made.end());
    return listed;
}

}  // namespace tidelane
