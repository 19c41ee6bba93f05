#pragma once
// What the manifest store needs to know of a file: which version of it is there, and the
// permission bits and times that a copy carries over.
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tidelane::platform {

struct FileStat {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    unsigned mode = 0;  // permission bits only
    timespec atime{};
    timespec mtime{};
    timespec ctime{};

    // Same file and, as far as the file system tells, the same content: any replace or write
    // changes the identity, the size or a time stamp.
    bool same_version(const FileStat& other) const;
};

FileStat stat_fd(int fd, const std::filesystem::path& path_for_errors);

// Nothing when the path does not exist; other failures throw.
std::optional<FileStat> stat_path(const std::filesystem::path& path);

}  // namespace tidelane::platform
