#pragma once
// `lfs`: whether a repository's Git LFS contents travel with its bundles.
#include "config/config.h"

namespace tidelane {

// The repository's own `lfs`, else the top level's; false when neither is set. A repository
// without it is handled exactly as before: no git-lfs run, no archive.
bool lfs_enabled(const SyncConfig& cfg, const RepoConfig& repo);

// Checks the values (true or false), and that `git lfs` runs when any repository has it on: a
// ConfigError naming the fix otherwise (called at load).
void check_lfs_option(const SyncConfig& cfg);

}  // namespace tidelane
