#pragma once
// The Git LFS operations of a transfer, each a run of `git lfs` or of git through the runner: the
// token reaches git-lfs as it reaches git (in the environment, for the remote's URL), and the LFS
// endpoint is pinned to the remote's own, so that a `.lfsconfig` in the carried history cannot
// send content, or ask for it, elsewhere.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/lfs_pointer.h"
#include "types.h"

namespace tidelane {

// Whether `git lfs` answers; the text of what went wrong otherwise.
std::optional<std::string> git_lfs_missing();

// The LFS endpoint git-lfs derives from an HTTP(S) remote URL ("<url>.git/info/lfs", or
// "<url>/info/lfs" when it ends in ".git"); nothing for other URLs, whose LFS git-lfs finds alone.
std::optional<std::string> lfs_endpoint(const std::string& url);

// The environment of a git-lfs run against `remote`: its own entries, then the pinned endpoint,
// the token for that endpoint when the remote's does not cover it, no lock verification and no
// push of a partial set.
std::vector<std::pair<std::string, std::string>> lfs_environment(const GitRemote& remote);

// Every LFS object of every ref of the remote `remote_name` into the repository's store.
void git_lfs_fetch_all(const std::filesystem::path& repo_path, const std::string& remote_name, const GitRemote& remote);

// Every LFS object the repository's refs point at, from its store to the remote; fails when one
// is missing from the store.
void git_lfs_push_all(const std::filesystem::path& repo_path, const std::string& remote_name, const GitRemote& remote);

// The LFS pointers among the blobs reachable from `tips` and from none of `carried` (ids the
// repository may not hold are passed over), each oid once.
std::vector<LfsPointer> git_lfs_pointers(const std::filesystem::path& repo_path, const std::vector<std::string>& tips,
                                         const std::vector<std::string>& carried);

}  // namespace tidelane
