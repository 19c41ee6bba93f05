#include "git/remote_url_config.h"

#include <algorithm>
#include <string_view>

#include "git/git_runner.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tidelane {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "url.<base>" of a rewrite key ("url.<base>.insteadof" as git lists it: section and variable in
// lower case, the base as written); nothing for any other key.
std::optional<std::string> rewrite_section(std::string_view key) {
    if (key.substr(0, 4) != "url.") return std::nullopt;
    for (std::string_view variable : {".insteadof", ".pushinsteadof"})
        if (ends_with(key, variable) && key.size() > 4 + variable.size())
            return std::string(key.substr(0, key.size() - variable.size()));
    return std::nullopt;
}

constexpr const char* kSettledNote = "tidelane-settled-remote";
// A repository's configuration is a few lines; one far larger is read by git, not compared here.
constexpr std::size_t kConfigCompared = 1 << 20;

// A digest of the remote, its URL and the configuration file's bytes; nothing when the file cannot
// be read as a whole.
std::optional<std::string> settled_digest(const fs::path& repo_path, const std::string& name, const std::string& url) {
    std::string config;
    try {
        config = platform::read_regular_file(repo_path / "config", kConfigCompared);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    platform::Sha256 hash;
    for (const std::string* part : {&name, &url, static_cast<const std::string*>(&config)})
        hash.update(part->c_str(), part->size() + 1);
    return hash.hex_digest();
}

}  // namespace

bool remote_url_known_settled(const fs::path& repo_path, const std::string& name, const std::string& url) {
    std::string noted;
    try {
        noted = platform::read_regular_file(repo_path / kSettledNote, 128);
    } catch (const std::exception&) {
        return false;
    }
    const auto digest = settled_digest(repo_path, name, url);
    return digest && noted == *digest + "\n";
}

void note_remote_url_settled(const fs::path& repo_path, const std::string& name, const std::string& url) {
    const auto digest = settled_digest(repo_path, name, url);
    if (!digest) return;
    try {
        platform::AtomicFile note(repo_path / kSettledNote);
        note.write(*digest + "\n");
        note.commit();
    } catch (const std::exception&) {
    }
}

bool RemoteUrlConfig::holds_only(const std::string& url) const {
    return urls.size() == 1 && urls.front() == url && !push_urls && rewrites.empty();
}

RemoteUrlConfig read_remote_url_config(const fs::path& repo_path, const std::string& name, const std::string& url) {
    // Git's own reading, so that every form git accepts counts (a section and its key on one line,
    // quoting, continued lines, any letter case): "<key>\n<value>" or "<key>" alone, each ended by a NUL.
    const auto listing = _run_git({"config", "--local", "--null", "--list"}, repo_path.string(), kGitTimeLimit,
                                  {.input = std::nullopt, .env = {}, .secrets = {}, .failure_is_error = true,
                                   .private_output = true})
                             .stdout_text;
    const std::string remote = "remote." + name + ".";
    RemoteUrlConfig found;
    std::string_view rest = listing;
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        const std::size_t newline = entry.find('\n');
        const std::string_view key = entry.substr(0, newline);
        const std::optional<std::string> value =
            newline == std::string_view::npos ? std::nullopt : std::optional<std::string>(entry.substr(newline + 1));
        if (key == remote + "url") {
            found.urls.push_back(value);
        } else if (key == remote + "pushurl") {
            found.push_urls = true;
        } else if (const auto section = rewrite_section(key)) {
            // Git rewrites a URL that starts with the value.
            const bool applies = value && url.compare(0, value->size(), *value) == 0;
            if (applies && std::find(found.rewrites.begin(), found.rewrites.end(), *section) == found.rewrites.end())
                found.rewrites.push_back(*section);
        }
    }
    return found;
}

void settle_remote_url(const fs::path& repo_path, const std::string& name, const std::string& url,
                       const RemoteUrlConfig& found) {
    const std::string cwd = repo_path.string();
    if (found.push_urls) _run_git({"config", "--local", "--unset-all", "--", "remote." + name + ".pushurl"}, cwd);
    // The whole section goes: its name, the base URL, is what may carry a credential.
    for (const auto& section : found.rewrites)
        _run_git({"config", "--local", "--remove-section", "--", section}, cwd, kGitTimeLimit,
                 {.input = std::nullopt, .env = {}, .secrets = {section}, .failure_is_error = true});
    if (found.urls.size() != 1 || found.urls.front() != url)
        _run_git({"config", "--local", "--replace-all", "--", "remote." + name + ".url", url}, cwd);
}

}  // namespace tidelane
