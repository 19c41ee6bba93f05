#pragma once
// Everything the pipelines do to repositories, each operation one or two runs of the git program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "git/git_runner.h"
#include "types.h"

namespace tidelane {

// The ref listing ("<name> <id>" lines) as a RefMap; malformed lines are skipped, a repeated name
// keeps its first place.
RefMap _parse_refs(std::string_view listing);

// `settings` (the pack limits) reach the index-pack that takes in what the host sends.
void git_clone_bare(const GitRemote& source, const std::filesystem::path& dest,
                    const std::string& stored_url, TimeLimit limit = kLongGitTimeLimit,
                    const GitSettings& settings = {});
void git_fetch_all(const std::filesystem::path& repo_path, const GitRemote& source,
                   const GitSettings& settings = {});
// Makes `url` the one URL the repository's configuration gives its remote `name`, with no push URL
// or URL rewrite beside it (what an older version or a killed clone left may hold a credential).
// Asks git once; changes nothing when the configuration holds just that.
void git_repair_remote_url(const std::filesystem::path& repo_path, const std::string& name,
                           const std::string& url);
RefMap git_get_refs(const std::filesystem::path& repo_path);
// A bundle of every ref of the repository, or with `only` of those refs alone; `settings` (the
// pack limits) reach the pack-objects that writes it.
void git_bundle_create_full(const std::filesystem::path& repo_path, const std::filesystem::path& bundle_path,
                            const std::optional<RefMap>& only = std::nullopt, const GitSettings& settings = {});
void git_bundle_create_incremental(const std::filesystem::path& repo_path,
                                   const std::filesystem::path& bundle_path,
                                   const RefMap& exclude_refs, const std::optional<RefMap>& only = std::nullopt,
                                   const GitSettings& settings = {});
// Whether git refused an incremental bundle because the excluded ids already reach every ref: no
// object is new, only refs changed.
bool nothing_new_to_bundle(const GitError& e);
bool git_bundle_verify(const std::filesystem::path& bundle_path,
                       const std::optional<std::filesystem::path>& repo_path = std::nullopt,
                       TimeLimit limit = kGitTimeLimit);
void git_init_bare(const std::filesystem::path& dest);
// Whether `dir` holds a bare repository whose making (git_init_bare, or a mirror's first clone)
// got as far as HEAD and config: one killed before lacks either, and git_init_bare makes up what
// is missing without removing anything.
bool git_bare_repo_made(const std::filesystem::path& dir);
// Adds the remote, or makes `url` its one URL as git_repair_remote_url does.
void git_add_remote(const std::filesystem::path& repo_path, const std::string& name,
                    const std::string& url);
void git_fetch_bundle(const std::filesystem::path& repo_path,
                      const std::filesystem::path& bundle_path);
// Stores the bundle's objects in the repository and moves no ref. The ids of the refs the bundle
// carries, as git named them once it had stored the objects; nothing when git refused the bundle
// (the commits it builds on are not here, or it is no whole bundle), which git checks before it
// stores anything, as its verify would: one git run where a verify first would take two.
std::optional<std::vector<std::string>> git_bundle_unbundle(const std::filesystem::path& repo_path,
                                                            const std::filesystem::path& bundle_path);

// The ids among `ids` whose objects the repository holds.
std::vector<std::string> git_present_objects(const std::filesystem::path& repo_path,
                                             const std::vector<std::string>& ids);

// Moves the repository's loose refs into its packed-refs file. A fetch from a bundle leaves one
// file per new ref, and thousands of them slow every later fetch, listing and push; git's own
// housekeeping packs them only when a gc runs. A failure is only logged (a warning): the refs
// stay as they were, merely slower to read.
void git_pack_refs(const std::filesystem::path& repo_path);

// Lets git tidy the repository when its own measure says it is time, as its fetch does after every
// run: each bundle stored without a fetch lands as a pack of its own, and hundreds of packs slow
// every later lookup and push. In the foreground, so that no git outlives the run; `pack` bounds
// its repacking's memory as it does a bundle's. A failure is only logged (a warning): the objects
// stay where they are, merely slower to reach.
void git_tidy_when_due(const std::filesystem::path& repo_path, const GitSettings& pack);

// Sets each ref to its id in one transaction: all are set, or none (GitError).
void git_update_refs(const std::filesystem::path& repo_path, const RefMap& refs);

// Deletes each ref that still holds its id, in one transaction: all, or none (GitError).
void git_delete_refs(const std::filesystem::path& repo_path, const RefMap& refs);

// Sets the refs of `wanted` that `listed` (the repository's refs as just listed) does not hold at
// the same id, in one transaction that fails whole (GitError) when any of them is no longer as
// listed. A ref already at its id is left out: git locks and rewrites every ref a transaction
// names, a second or more for thousands. Returns the refs as they are after it.
RefMap git_move_refs(const std::filesystem::path& repo_path, const RefMap& wanted, RefMap listed);

}  // namespace tidelane
