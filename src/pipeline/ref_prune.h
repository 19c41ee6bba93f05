#pragma once
// Refs that upstream deleted: the newest applied ref state no longer lists them. With `prune` each
// goes from the closed remote, but only while the remote still holds what this system pushed there
// (upstream history, under a lease: a ref made or moved inside the closed network is never
// touched), and from the local repository; without it nothing is deleted and the waiting refs are
// named once.
#include <spdlog/logger.h>

#include <filesystem>
#include <string>

#include "types.h"

namespace tidelane {

// `local_refs` are the local repository's refs as they are now; returns them as they are after it.
RefMap prune_refs(const std::string& name, const std::filesystem::path& local_repo, const GitRemote& remote,
                  const RefMap& state_refs, RefMap local_refs, bool prune, spdlog::logger& log);

}  // namespace tidelane
