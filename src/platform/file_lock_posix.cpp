#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tidelane::platform {

FileLock FileLock::try_exclusive(const std::filesystem::path& path) {
    FileLock lock;
    // Never through a link (a dangling one would create a file wherever it points), never waiting
    // on a FIFO; anything but a regular file cannot serve as a lock.
    lock.fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st {};
    if (lock.fd_ && (::fstat(lock.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) lock.fd_ = UniqueFd();
    lock.retry();
    return lock;
}

FileLock::State FileLock::lock_without_waiting(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return State::held;
    return errno == EWOULDBLOCK ? State::busy : State::unavailable;
}

void FileLock::write_note(std::string_view text) {
    if (!held()) return;
    // Best effort: the note only improves a message, the lock itself is what counts.
    if (::ftruncate(fd_.get(), 0) != 0) return;
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_.get(), text.data(), text.size(), 0);
}

std::string FileLock::read_note() const {
    if (!fd_) return {};
    char buffer[512];
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace tidelane::platform
