#pragma once
// The closed-network side: pending bundles verified, applied and pushed on to the closed remote.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/link_options.h"
#include "pipeline/guarded_push.h"
#include "pipeline/ref_state_apply.h"
#include "transfer/incoming_files.h"
#include "transfer/manifest.h"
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
    // `allowed_signers`: when configured, only bundles whose checksum a key of it signed are applied.
    std::optional<std::filesystem::path> _allowed_signers;
    Link _link;
    bool _indexed;
    GitSettings _pack_settings;
    // On a one-way link, every file below the incoming folder, listed once for the whole run.
    IncomingFiles _incoming;

    // What a push of the repository whose folder is `bundle_dir` reads from; `own` holds that
    // folder's listing on a shared link.
    IncomingScope _scope_of(const std::filesystem::path& bundle_dir, IncomingFiles& own) const;
    // Applies the ref states of the scope, prunes and pushes; the repository's end.
    RepoResult _push_ref_states(const std::string& name, const RepoConfig& repo_cfg, const IncomingScope& scope,
                                const std::filesystem::path& local_repo, const GitRemote& push_target,
                                const RefMap& promised);

    RepoResult _push_repo(const RepoConfig& repo_cfg);
    // The bundles the record (as this run read it) asks to be pushed.
    std::vector<std::filesystem::path> _find_pending_bundles(const nlohmann::ordered_json* record,
                                                             const std::filesystem::path& bundle_dir);
    // What one run did with the bundles of one repository; each is tried at most once.
    struct Applied {
        std::filesystem::path work_dir;  // where each bundle is taken in before git sees it
        std::set<std::filesystem::path> attempted;
        long long fetched = 0;
        std::vector<std::pair<std::filesystem::path, std::string>> failed;  // with the reason
    };
    // Checks, verifies and fetches each bundle not tried yet, in the given order.
    void _apply_bundles(const std::string& name, const std::filesystem::path& local_repo,
                        const std::vector<std::filesystem::path>& bundles, Applied& applied);
    // Applies the selected bundles, and the other candidates when the record's refs are still
    // short, each at most once; returns the local repository's refs afterwards.
    RefMap _apply_until_promised(const std::string& name, const std::filesystem::path& local_repo,
                                 const std::vector<std::filesystem::path>& selected,
                                 const std::vector<std::filesystem::path>& candidates, const RefMap& promised,
                                 Applied& applied);
    // Whether the local repository lacks commits the bundle builds on.
    bool _lacks_prerequisites(const std::filesystem::path& local_repo, const std::filesystem::path& bundle);
    // An older bundle applied after a newer one moves the refs they share back; what the record
    // names is set again where the local repository holds that commit. Returns whether any moved.
    bool _restore_recorded_refs(const std::string& name, const std::filesystem::path& local_repo,
                                const RefMap& short_refs);
    // The guarded push, tried once more after a failure; records what diverged.
    GuardedPush _push_with_retry(const std::string& name, const RepoConfig& repo_cfg,
                                              const std::filesystem::path& local_repo, const GitRemote& remote,
                                              const std::filesystem::path& work_dir);
    // The end of a repository that applied `processed` transfers and pushed: failed when refs were
    // skipped, its record marked pushed unless refs were left for the next run.
    RepoResult _finish_push(const std::string& name, long long processed, GuardedPush pushed);
};

}  // namespace tidelane
