/*
 * Opens a path for reading on POSIX and hands out the descriptor only once it has proved to be a
 * regular file; links are refused by the open itself, other kinds by the check after it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tidelane::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void not_regular(const fs::path& path) {
    throw fs::filesystem_error("not a regular file (a link, FIFO, device or folder is refused)", path,
                               std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

UniqueFd open_regular_file(const fs::path& path, std::chrono::milliseconds wait) {
    UniqueFd fd;
    const std::error_code error = retry_while_held(
        [&] {
            // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, for ever.
            fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            // ENOENT counts as success with an empty fd, which ends the retries and reaches the
            // caller as an invalid descriptor.
            return fd || errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
        },
        wait);
    // O_NOFOLLOW reports a link at the last step as ELOOP.
    if (error == std::errc::too_many_symbolic_link_levels) not_regular(path);
    if (error) throw fs::filesystem_error("cannot open", path, error);
    if (!fd) return fd;
    // Asks the descriptor, not the path, which may name another file by now.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw fs::filesystem_error("cannot examine", path, std::error_code(errno, std::generic_category()));
    if (!S_ISREG(st.st_mode)) not_regular(path);
    // Only the open needed O_NONBLOCK.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw fs::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
    return fd;
}

}  // namespace tidelane::platform
