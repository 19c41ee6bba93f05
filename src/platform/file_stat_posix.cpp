/*
 * Fills a FileStat from fstat or stat, with one conversion for both. stat_path follows links, so a
 * link yields its target's values and a dangling one counts as absent.
 */
#include "platform/file_stat.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tidelane::platform {
namespace {

FileStat from(const struct stat& st) {
    FileStat s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // Drops the file type bits: 0100644 becomes 0644.
    s.mode = st.st_mode & 07777;
    s.atime = st.st_atim;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

}  // namespace

FileStat stat_fd(int fd, const std::filesystem::path& path_for_errors) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::filesystem::filesystem_error("cannot stat", path_for_errors,
                                                std::error_code(errno, std::generic_category()));
    return from(st);
}

std::optional<FileStat> stat_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return from(st);
    // Only ENOENT means absent; a path that runs through a regular file (ENOTDIR) throws.
    if (errno == ENOENT) return std::nullopt;
    throw std::filesystem::filesystem_error("cannot stat", path,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace tidelane::platform
