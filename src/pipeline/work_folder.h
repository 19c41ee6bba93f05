#pragma once
// A folder of this machine, beside the local repositories, that only this program writes: a bundle
// is made and signed there before it goes out to the shared folder, and taken in there before git
// sees it, because anyone who can write the shared folder could swap a file between its check and
// its use.
#include <filesystem>
#include <string>

#include "config/config.h"

namespace tidelane {

// `mirror_folder`/.tidelane-work/`repo_name`, emptied: what a killed run left there is never used.
// The run lock keeps two runs out of it.
std::filesystem::path prepare_work_folder(const SyncConfig& cfg, const std::string& repo_name);

}  // namespace tidelane
