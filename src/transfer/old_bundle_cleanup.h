#pragma once
// Removal of bundle files past their age, anywhere below the shared folder's bundles folder.
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "util/local_clock.h"

namespace tidelane {

// Every "*.<extension>" file at any depth below `bundles_root` whose modification time reads strictly
// earlier than `cutoff` is logged and deleted with its checksum file, or only logged and counted
// in a dry run. A bundle of a repository (the folder right below `bundles_root`) for which
// `awaits_push` is true stays, unless its folder holds a newer full bundle, which alone carries
// everything. A file that cannot be deleted (after a few seconds' wait while another program
// holds it) is left for the next run with a warning. Returns the count of bundles deleted. Other
// failures of the file system pass on.
int remove_bundles_older_than(const std::filesystem::path& bundles_root, util::LocalMicros cutoff,
                              bool dry_run,
                              const std::function<bool(const std::string& repo)>& awaits_push = {},
                              const std::string& extension = "bundle");

// Keeps the newest `keep` transfers of one repository's folder (a transfer is its ref state and
// the bundle or parts of the same name and second, each with its checksum and signature) and
// removes the files of the older ones, or only logs them in a dry run. Returns how many transfers
// went.
int remove_transfers_beyond(const std::filesystem::path& bundle_dir, long long keep, bool dry_run);

}  // namespace tidelane
