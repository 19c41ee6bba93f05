#pragma once
// The internet side: mirrors up to date, bundles into the shared folder, the manifest told.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/link_options.h"
#include "pipeline/lfs_transfer.h"
#include "transfer/bundle_parts.h"
#include "transfer/manifest.h"
#include "types.h"

namespace tidelane {

// The type of a transfer whose objects were all carried before: a ref state alone, no bundle.
inline constexpr const char* kRefsOnlyType = "refs";

// A bundle's size in MiB, rounded to two decimals (an exact half to the even digit).
double bundle_size_mb(std::uintmax_t bytes);

class Fetcher {
public:
    // `full`: every repository gets a full bundle, changed or not (after a transfer was lost on
    // a one-way link).
    Fetcher(SyncConfig cfg, bool dry_run = false, std::optional<std::string> target_repo = {}, bool full = false);
    std::vector<RepoResult> run();

    SyncConfig cfg;
    bool dry_run;
    std::optional<std::string> target_repo;
    std::optional<std::string> pat;
    ManifestManager manifest;
    std::vector<RepoResult> results;

private:
    // `signing_key`: the private key that signs every bundle's checksum, when configured.
    std::optional<std::filesystem::path> _signing_key;
    // `pack_threads`, `pack_window_memory`: git's limits for the runs that write or take in packs.
    GitSettings _pack_settings;
    bool _full;
    std::string _extension;
    std::optional<std::uint64_t> _max_file_bytes;
    bool _indexed;

    struct WrittenBundle {
        std::string file;  // empty when no object was new
        std::string type;
        PublishedBundle published;
    };

    RepoResult _fetch_repo(const RepoConfig& repo_cfg);
    // Publishes one transfer: the bundle, then its ref state (the next sequence number, every ref
    // of `current`). Returns the bundle, or the ref state's file name and kRefsOnlyType when no
    // object was new.
    // `filtered`: `current` is the chosen refs only, and the bundle carries those alone.
    // `lfs_carried`, when LFS contents travel: the refs whose objects the closed side was sent.
    WrittenBundle _write_transfer(const std::string& name, const std::filesystem::path& mirror,
                                                        const std::filesystem::path& bundle_dir, const RefMap& current,
                                                        const RefIndex& recorded, bool filtered,
                                                        const std::optional<RefMap>& lfs_carried);
    // Writes the bundle the recorded refs call for (full when nothing is recorded or a full one was
    // asked for, else incremental, else the full fall-back); no file and kRefsOnlyType when every
    // object is carried already. `lfs` gathers its LFS objects before the bundle goes out.
    WrittenBundle _write_bundle(const std::string& name, const std::filesystem::path& mirror,
                                                      const std::filesystem::path& bundle_dir,
                                                      const std::filesystem::path& work_dir, const std::string& ts,
                                                      const RefIndex& recorded, const std::optional<RefMap>& only,
                                                      LfsGathering* lfs);
    void _cleanup_old_bundles();
    void _publish(const std::filesystem::path& private_file, const std::filesystem::path& published,
                  const std::filesystem::path& work_dir, WrittenBundle& written, LfsGathering* lfs) const;
    // Publishes the gathered LFS archive beside the transfer file `beside`, and lists it in `state`.
    void _publish_lfs(const std::string& name, const LfsGathering& lfs, const std::string& beside,
                      const std::filesystem::path& bundle_dir, const std::filesystem::path& work_dir, RefState& state) const;
    // The current "%Y%m%d_%H%M%S" that names no bundle of `name` yet.
    std::string _free_bundle_timestamp(const std::filesystem::path& bundle_dir, const std::string& name);
};

}  // namespace tidelane
