#pragma once
// Removal of bundle files past their age, anywhere below the shared folder's bundles folder.
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.h"
#include "util/local_clock.h"

namespace tidelane {

// Every "*.bundle" file at any depth below `bundles_root` whose modification time reads strictly
// earlier than `cutoff` is logged and deleted with its checksum file, or only logged and counted
// in a dry run. A bundle of a repository (the folder right below `bundles_root`) for which
// `awaits_push` is true stays, unless its folder holds a newer full bundle, which alone carries
// everything. A file that cannot be deleted (after a few seconds' wait while another program
// holds it) is left for the next run with a warning. Returns the count of bundles deleted. Other
// failures of the file system pass on.
int remove_bundles_older_than(const std::filesystem::path& bundles_root, util::LocalMicros cutoff,
                              bool dry_run,
                              const std::function<bool(const std::string& repo)>& awaits_push = {});

}  // namespace tidelane
