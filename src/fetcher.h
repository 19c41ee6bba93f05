#pragma once
// The internet side: mirrors up to date, bundles into the shared folder, the manifest told.
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "manifest.h"
#include "types.h"

namespace tidelane {

class Fetcher {
public:
    Fetcher(SyncConfig cfg, bool dry_run = false, std::optional<std::string> target_repo = {});
    std::vector<RepoResult> run();

    SyncConfig cfg;
    bool dry_run;
    std::optional<std::string> target_repo;
    std::optional<std::string> pat;
    ManifestManager manifest;
    std::vector<RepoResult> results;

private:
    RepoResult _fetch_repo(const RepoConfig& repo_cfg);
    void _cleanup_old_bundles();
};

}  // namespace tidelane
