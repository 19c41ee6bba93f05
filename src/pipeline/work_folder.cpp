/*
 * Prepares a repository's empty work folder, checking the name before it becomes part of a path
 * and restricting the root to its owner before anything is put inside.
 */
#include "pipeline/work_folder.h"

#include "platform/file_tree.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;

fs::path prepare_work_folder(const SyncConfig& cfg, const std::string& repo_name) {
    check_repo_name(repo_name);
    const fs::path root = config_folder(cfg, "mirror_folder") / ".tidelane-work";
    fs::create_directories(root);
    ensure_real_folder(root);
    // Other users of this machine have no business there either.
    fs::permissions(root, fs::perms::owner_all);
    const fs::path dir = root / util::path_of(repo_name);
    // Removing the whole tree first also clears leftovers in subfolders.
    platform::remove_tree(dir);
    fs::create_directory(dir);
    return dir;
}

}  // namespace tidelane
