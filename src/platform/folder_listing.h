#pragma once
// What one folder holds, listed whole. On Windows the standard library's folder walk (MinGW)
// copies the path into a buffer of 260 characters: a longer path silently lists another folder,
// the working one among them. The Windows side asks the system itself, with the long-path form.
#include <filesystem>
#include <vector>

namespace tidelane::platform {

struct FolderEntry {
    enum class Kind { regular, folder, other };  // other: a link, a junction, a device
    std::filesystem::path path;                   // the folder joined with the entry's name
    Kind kind;
};

// The entries of `folder` ("." and ".." left out), in no particular order. A link is reported as
// a link (other), never followed. std::filesystem::filesystem_error when the folder cannot be read.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

}  // namespace tidelane::platform
