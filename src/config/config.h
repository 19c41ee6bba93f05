#pragma once
// The YAML configuration: loading, validation, folder layout, access token and token-bearing URLs.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "types.h"
#include "util/json_values.h"
#include "util/local_clock.h"

namespace tidelane {

using util::is_empty_value;

// The top-level mapping as loaded: plain data with YAML 1.1 scalar typing, no defaults filled in.
using SyncConfig = nlohmann::ordered_json;
// One entry of `repos`.
using RepoConfig = nlohmann::ordered_json;

// Reads and checks the whole file before any folder is made: a UTF-8 text (a byte-order mark is
// allowed) holding one YAML mapping, every value of the known keys of the right kind, every
// repository name usable as a folder name on Linux and Windows alike. ConfigError names the file,
// the place in it or the key. A relative path (the folders, signing_key, allowed_signers) comes
// back joined to the configuration file's folder, so that the working folder plays no part.
// With Folders::create the mirror and log folders are made (create_local_folders); the shared
// folder is left to prepare_shared_folder. Status and dry runs make none.
enum class Folders { create, leave };
SyncConfig load_config(const std::string& config_path, Folders folders = Folders::create);

// Makes the mirror folder and the log folder, when set; a ConfigError names the one that failed.
void create_local_folders(const SyncConfig& cfg);

// The shared folder is often a network drive; one that is not connected must not be replaced by
// an empty local folder. `create`: the fetch side makes a missing one and says so in a WARNING;
// `must_exist`: a missing one is a ConfigError ("공유 폴더가 없습니다: ..."); `may_be_missing`:
// nothing is made (a dry run reads an absent folder as empty).
enum class SharedFolderUse { create, must_exist, may_be_missing };
void prepare_shared_folder(const SyncConfig& cfg, SharedFolderUse use);

// One WARNING for each key that nothing reads, at the top level and in the repository entries
// (a misspelt key would otherwise pass silently); called once logging is set up.
void warn_unknown_keys(const SyncConfig& cfg);

// `stop_grace_seconds` (30 when absent): how long a stopping daemon lets the running git go on
// before it ends it. ConfigError unless a whole number from 0 to 3600.
std::chrono::seconds stop_grace(const SyncConfig& cfg);

// `max_bundle_age_days` (30 when absent, fractions allowed) as microseconds; ConfigError when the
// value is not a finite number of days.
util::LocalMicros max_bundle_age(const SyncConfig& cfg);

// The token from the variable that `pat_env_var` names; nullopt when there is none.
std::optional<std::string> get_pat(const SyncConfig& cfg);

// The remote of `url` reached with the access token. The token travels as the Basic credentials
// the remote has always received (the token as user name, an empty password), in an HTTP header
// that git's environment configures for this URL only; the URL given to git loses any user-info
// it had, as the token replaced it before. Without a token the URL is used as it is.
GitRemote build_authenticated_remote(const std::string& url, const std::optional<std::string>& pat);

// `git_timeout_minutes` in seconds: the time limit of every clone, fetch and push when set (for a
// slow link); nullopt when absent. ConfigError unless a whole number of minutes from 1 to a week.
std::optional<int> git_time_limit_seconds(const SyncConfig& cfg);

// `pack_threads` and `pack_window_memory` as git's pack.threads and pack.windowMemory, for the
// runs that write or take in packs, so that several at once stay within the memory; none
// when neither is set. ConfigError unless a whole number of threads from 1 to 256, and a size in
// git's form ("256m": a whole number of bytes, k, m or g after it allowed) below 4g (what git for
// Windows can read).
GitSettings pack_settings(const SyncConfig& cfg);

// `prune` for one repository: its own value, else the top level's, else false (nothing is deleted).
// A ConfigError unless true or false.
bool prune_enabled(const SyncConfig& cfg, const RepoConfig& repo);

inline constexpr int kMaxJobs = 32;

// `jobs`: how many repositories a run handles at once, 1 (one after another) when absent. A
// ConfigError unless a whole number from 1 to kMaxJobs.
int jobs(const SyncConfig& cfg);

// What a push does with a ref that the closed remote holds at a commit that never came through
// this system (work done inside the closed network).
enum class DivergedPolicy {
    keep,   // the closed-side commit goes to a kept branch first; a tag is left as it is
    skip,   // the ref is left, and the repository ends as failed until someone decides
    force,  // the ref is overwritten, with a warning naming what was lost
};

// `on_diverged` for one repository: its own value, else the top level's, else keep. A ConfigError
// unless keep, skip or force.
DivergedPolicy on_diverged(const SyncConfig& cfg, const RepoConfig& repo);

// Refuses a repository name that is not exactly one folder name on every system (see repo_name.h):
// std::invalid_argument naming the name and the reason.
void check_repo_name(const std::string& name);

// A folder value that later steps need (shared_folder, mirror_folder); a ConfigError naming the key
// when it is absent, empty or no text.
std::filesystem::path config_folder(const SyncConfig& cfg, const std::string& key);

// An optional file setting (signing_key, allowed_signers): nothing when absent or empty, a
// ConfigError naming the key when it is no usable path text.
std::optional<std::filesystem::path> config_file(const SyncConfig& cfg, const std::string& key);

// Creates the folder when missing; std::runtime_error when something else stands there, a link
// to a folder included. Its parent must exist.
void ensure_real_folder(const std::filesystem::path& dir);

// `shared_folder`/bundles/`repo_name`, created on every call; both folders must be real folders,
// not links.
std::filesystem::path get_bundle_dir(const SyncConfig& cfg, const std::string& repo_name);

// `mirror_folder`/`repo_name`.git; nothing is created.
std::filesystem::path get_mirror_dir(const SyncConfig& cfg, const std::string& repo_name);

// A repository entry's text value; MissingKey("'key'") when absent, a clear error when no text.
std::string repo_text(const RepoConfig& repo, const std::string& key);

// An entry of `repos` that a run handles: its place in the list and its text `name`, if any.
struct SelectedRepo {
    std::size_t index;
    const RepoConfig* entry;
    std::optional<std::string> name;
};

// The entries of `repos` in list order; only those whose name equals `target_repo` exactly when
// it is given and not empty. A ConfigError when `repos` is no list.
std::vector<SelectedRepo> select_repos(const SyncConfig& cfg, const std::optional<std::string>& target_repo);

}  // namespace tidelane
