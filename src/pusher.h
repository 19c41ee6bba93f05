#pragma once
// The closed-network side: pending bundles verified, fetched and force-pushed on.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "manifest.h"
#include "types.h"

namespace tidelane {

class Pusher {
public:
    Pusher(SyncConfig cfg, bool dry_run = false, std::optional<std::string> target_repo = {});
    std::vector<RepoResult> run();

    SyncConfig cfg;
    bool dry_run;
    std::optional<std::string> target_repo;
    std::optional<std::string> pat;
    ManifestManager manifest;
    std::vector<RepoResult> results;

private:
    RepoResult _push_repo(const RepoConfig& repo_cfg);
    std::vector<std::filesystem::path> _find_pending_bundles(const std::string& repo_name,
                                                             const std::filesystem::path& bundle_dir);
    // Verifies and fetches each bundle in turn, adding the file names fetched to `fetched`.
    // Returns false when it stopped at a bundle that failed verification (only when asked to).
    bool _apply_bundles(const std::string& name, const std::filesystem::path& local_repo,
                        const std::vector<std::filesystem::path>& bundles, bool stop_at_unverified,
                        std::set<std::string>& fetched);
    void _push_with_retry(const std::string& name, const std::filesystem::path& local_repo,
                          const std::string& remote);
};

}  // namespace tidelane
