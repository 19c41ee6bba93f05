#pragma once
// How files get from one network to the other. Today's default is one shared folder that both
// sides write; a file transfer system between the networks instead passes files one way, may
// refuse large files or unknown extensions, and may rename what it passes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.h"

namespace tidelane {

enum class Link {
    shared,   // one folder both sides read and write; the push side's record travels back in it
    one_way,  // `shared_folder` is this side's own: outgoing on the fetch side, incoming on the push side
};

// `link`: shared when absent. A ConfigError unless shared or one-way.
Link link_kind(const SyncConfig& cfg);

// `max_file_mb` in bytes: a larger bundle goes out in parts of at most this size; nothing when
// absent. A ConfigError unless a whole number of MiB from 1 to 1048576.
std::optional<std::uint64_t> max_file_bytes(const SyncConfig& cfg);

// `file_extension` ("bundle" when absent): the last part of the names of bundles and their parts.
// A ConfigError unless 1 to 16 letters and digits, and none of the extensions of the files that
// travel beside them.
std::string file_extension(const SyncConfig& cfg);

// `keep_transfers` for one repository (its own value, else the top level's): how many of its newest
// transfers the fetch side keeps in its folder on a one-way link; nothing when absent (age alone
// decides). A ConfigError unless a whole number from 1 to 100000.
std::optional<long long> keep_transfers(const SyncConfig& cfg, const RepoConfig& repo);

// Whether ref states carry the identity of their bundle (size, SHA-256, parts), so that the push
// side can find it whatever the transfer named it: on for any of the settings above.
bool indexes_transfers(const SyncConfig& cfg);

// Where this side keeps manifest.json: the shared folder on a shared link, else its own
// `mirror_folder`, which nothing carries across.
std::filesystem::path record_folder(const SyncConfig& cfg);

// Checks every value above (called at load).
void check_link_options(const SyncConfig& cfg);

}  // namespace tidelane
