/*
 * Lists a folder with std::filesystem::directory_iterator, which leaves out "." and ".." itself
 * and throws when the folder cannot be read.
 */
#include "platform/folder_listing.h"

namespace tidelane::platform {
namespace fs = std::filesystem;

std::vector<FolderEntry> list_folder(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Looks at the link itself; status() would report a link to a folder as a folder.
        const auto type = entry.symlink_status().type();
        const auto kind = type == fs::file_type::regular     ? FolderEntry::Kind::regular
                          : type == fs::file_type::directory ? FolderEntry::Kind::folder
                                                             : FolderEntry::Kind::other;
        entries.push_back({entry.path(), kind});
    }
    return entries;
}

}  // namespace tidelane::platform
