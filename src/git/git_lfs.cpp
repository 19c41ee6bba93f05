/*
 * Runs git-lfs against a remote and finds the LFS pointers in a stretch of history. Fetch and push
 * both build their environment with lfs_environment, which takes the remote's own git settings and
 * appends more under the next free numbers, so the remote's token keeps working. Push reads the
 * store that a fetch into the same repository fills. The pointer search runs git itself, feeding
 * what one run prints into the next through standard input. Failures leave as GitError, except in
 * git_lfs_missing, which turns one into text.
 */
#include "git/git_lfs.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <unordered_set>

#include "git/git_runner.h"
#include "log/logging.h"
#include "util/text.h"

namespace tidelane {
namespace {

// The logger name is the one git_bundle.cpp uses, so the lines of both come out under one name.
std::shared_ptr<spdlog::logger> log() { return logging::get("tidelane.git_bundle"); }

// The value of the entry `name` of `env`.
std::optional<std::string> env_value(const std::vector<std::pair<std::string, std::string>>& env, const std::string& name) {
    // The first entry wins when a name is repeated.
    for (const auto& [key, value] : env)
        if (key == name) return value;
    return std::nullopt;
}

// The header that the remote's environment gives git for its URL ("http.<url>.extraHeader").
std::optional<std::string> remote_header(const GitRemote& remote, int count) {
    for (int i = 0; i < count; ++i) {
        // Entries are numbered from 0 and a gap is passed over. The key must match the remote's
        // URL to the letter: a header set for a shorter prefix of it is not found.
        const auto key = env_value(remote.env, fmt::format("GIT_CONFIG_KEY_{}", i));
        if (key && *key == "http." + remote.url + ".extraHeader")
            return env_value(remote.env, fmt::format("GIT_CONFIG_VALUE_{}", i));
    }
    return std::nullopt;
}

int time_limit(const GitRemote& remote) { return remote.time_limit_seconds.value_or(kLongGitTimeLimit); }

}  // namespace

std::optional<std::string> git_lfs_missing() {
    try {
        _run_git({"lfs", "version"}, "", kGitTimeLimit,
                 {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = false});
        return std::nullopt;
    } catch (const GitError& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> lfs_endpoint(const std::string& url) {
    // For an SSH remote or a local path this gives nothing, and lfs_environment then adds neither
    // an endpoint nor a header.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return std::nullopt;
    std::string base = url;
    while (base.ends_with('/')) base.pop_back();
    // "…/repo/" and "…/repo" both become "…/repo.git/info/lfs"; "…/repo.git" becomes
    // "…/repo.git/info/lfs" without a second ".git".
    return base.ends_with(".git") ? base + "/info/lfs" : base + ".git/info/lfs";
}

std::vector<std::pair<std::string, std::string>> lfs_environment(const GitRemote& remote) {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::pair<std::string, std::string>> settings;
    int count = 0;
    if (const auto given = env_value(remote.env, "GIT_CONFIG_COUNT")) {
        const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), count);
        // from_chars reads "3x" as 3 and stops at the x, so the whole text must be used up before
        // the number counts.
        if (error != std::errc() || end != given->data() + given->size()) count = 0;
    }
    // The old count is held back because the total written at the end replaces it; two entries of
    // that name would contradict each other.
    for (const auto& entry : remote.env)
        if (entry.first != "GIT_CONFIG_COUNT") env.push_back(entry);
    if (const auto endpoint = lfs_endpoint(remote.url)) {
        settings.emplace_back("lfs.url", *endpoint);
        // Git matches "http.<url>." settings on whole path segments: "…/repo" does not cover "…/repo.git/".
        const auto header = remote_header(remote, count);
        if (header && !endpoint->starts_with(remote.url + "/"))
            settings.emplace_back("http." + *endpoint + ".extraHeader", *header);
    }
    settings.emplace_back("lfs.locksverify", "false");
    settings.emplace_back("lfs.allowincompletepush", "false");
    // Numbering goes on where the remote's entries stop. With a count of 1, entry 0 stays, four
    // added settings take 1 to 4, and the count becomes 5; git ignores any entry numbered at or
    // above the count.
    for (const auto& [key, value] : settings) {
        env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), key);
        env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), value);
        ++count;
    }
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
    return env;
}

void git_lfs_fetch_all(const std::filesystem::path& repo_path, const std::string& remote_name, const GitRemote& remote) {
    log()->info(fmt::format("LFS fetch all: {}", repo_path.string()));
    GitRunOptions options = network_options(remote);
    // This assignment replaces the whole environment in the options; the remote's entries survive
    // because lfs_environment starts from them.
    options.env = lfs_environment(remote);
    _run_git({"lfs", "fetch", "--all", remote_name}, repo_path.string(), time_limit(remote), options);
}

void git_lfs_push_all(const std::filesystem::path& repo_path, const std::string& remote_name, const GitRemote& remote) {
    log()->info(fmt::format("LFS push all: {}", repo_path.string()));
    GitRunOptions options = network_options(remote);
    options.env = lfs_environment(remote);
    _run_git({"lfs", "push", "--all", remote_name}, repo_path.string(), time_limit(remote), options);
}

std::vector<LfsPointer> git_lfs_pointers(const std::filesystem::path& repo_path, const std::vector<std::string>& tips,
                                         const std::vector<std::string>& carried) {
    // Without a tip there is nothing to walk from, whatever is excluded, so git is not run.
    if (tips.empty()) return {};
    const GitRunOptions quiet{.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = true};
    std::string revisions;
    for (const auto& tip : tips) revisions += tip + "\n";
    for (const auto& id : carried) revisions += "^" + id + "\n";
    GitRunOptions listing = quiet;
    listing.input = revisions;
    listing.private_output = true;
    // Larger blobs are never pointers: git leaves them out of the listing.
    const auto objects = _run_git({"rev-list", "--objects", "--ignore-missing", "--stdin",
                                   fmt::format("--filter=blob:limit={}", kLfsPointerLimit - 1)},
                                  repo_path.string(), kLongGitTimeLimit, listing);
    std::string ids;
    for (std::string_view line : util::split_lines(objects.stdout_text)) {
        // A commit's line is the bare id, while trees and blobs may have a path after it. With no
        // blank, find gives npos and substr keeps the whole line.
        const std::string_view id = line.substr(0, line.find(' '));
        if (!id.empty()) ids += std::string(id) + "\n";
    }
    if (ids.empty()) return {};
    GitRunOptions sizes = quiet;
    sizes.input = ids;
    sizes.private_output = true;
    const auto checked = _run_git({"cat-file", "--batch-check=%(objectname) %(objecttype) %(objectsize)"},
                                  repo_path.string(), kLongGitTimeLimit, sizes);
    std::string small;
    for (std::string_view line : util::split_lines(checked.stdout_text)) {
        // "<id> <type> <size>"
        const std::size_t first = line.find(' '), last = line.rfind(' ');
        // In "ab12 blob 130" the blanks are at 4 and 9, so the type is the 4 characters from 5. In
        // "<id> missing" both blanks are the same one: the length wraps round to npos, the word
        // read is "missing", and the line is skipped.
        if (first == std::string_view::npos || line.substr(first + 1, last - first - 1) != "blob") continue;
        std::uint64_t size = 0;
        const auto [end, error] = std::from_chars(line.data() + last + 1, line.data() + line.size(), size);
        if (error == std::errc() && size < kLfsPointerLimit) small += std::string(line.substr(0, first)) + "\n";
    }
    if (small.empty()) return {};
    GitRunOptions contents = quiet;
    contents.input = small;
    // The walk below steps by byte counts, so the contents must arrive exactly as git wrote them,
    // line breaks included.
    contents.raw_output = true;
    const auto blobs = _run_git({"cat-file", "--batch"}, repo_path.string(), kLongGitTimeLimit, contents);
    // "<id> blob <size>\n<content>\n" for each.
    std::vector<LfsPointer> pointers;
    std::unordered_set<std::string> seen;
    const std::string_view out = blobs.stdout_text;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t header_end = out.find('\n', at);
        if (header_end == std::string_view::npos) break;
        const std::string_view header = out.substr(at, header_end - at);
        const std::size_t blank = header.rfind(' ');
        std::uint64_t size = 0;
        const auto [end, error] =
            std::from_chars(header.data() + blank + 1, header.data() + header.size(), size);
        // A header without a size, such as "<id> missing", or content cut off before its stated
        // size ends the search with an error, since the start of the next entry could no longer be
        // told.
        if (blank == std::string_view::npos || error != std::errc() || header_end + 1 + size > out.size())
            throw GitError("git cat-file: 알 수 없는 출력입니다");
        // Different blobs can name the same oid; the first one met is kept. A blob that does not
        // parse as a pointer is an ordinary small file and is passed over.
        if (auto pointer = parse_lfs_pointer(out.substr(header_end + 1, size)); pointer && seen.insert(pointer->oid).second)
            pointers.push_back(std::move(*pointer));
        // Steps over the header's line break, the content and the line break after it: a header
        // ending at 13 with size 130 puts the next one at 145.
        at = header_end + 1 + size + 1;
    }
    return pointers;
}

}  // namespace tidelane
