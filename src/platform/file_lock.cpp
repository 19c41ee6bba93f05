/*
 * Retries the lock on the descriptor already open, without reopening the file.
 */
#include "platform/file_lock.h"

namespace tidelane::platform {

void FileLock::retry() {
    if (held()) return;
    state_ = fd_ ? lock_without_waiting(fd_.get()) : State::unavailable;
}

}  // namespace tidelane::platform
