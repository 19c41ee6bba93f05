/*
 * Creates the scratch file on POSIX.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tidelane::platform {

std::error_code ScratchFile::create_new(const std::filesystem::path& path) {
    // O_EXCL fails on a dangling link too; the umask can only narrow 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

}  // namespace tidelane::platform
