#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace tidelane::platform {

FileLock FileLock::try_exclusive(const std::filesystem::path& path) {
    FileLock lock;
    lock.fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    lock.retry();
    return lock;
}

void FileLock::retry() {
    if (held()) return;
    if (!fd_) {
        state_ = State::unavailable;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) state_ = State::held;
    else state_ = errno == EWOULDBLOCK ? State::busy : State::unavailable;
}

}  // namespace tidelane::platform
