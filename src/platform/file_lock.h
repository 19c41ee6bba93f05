#pragma once
// A best-effort, never-waiting exclusive lock on a whole file, released when the lock is dropped
// (closing the descriptor releases it too).
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tidelane::platform {

class FileLock {
public:
    enum class State {
        held,
        busy,         // another process holds it
        unavailable,  // the file cannot be opened or the file system does not lock
    };

    // Opens (creating when missing) and tries to lock `path` without waiting.
    static FileLock try_exclusive(const std::filesystem::path& path);

    // Tries again without waiting, when not held.
    void retry();

    // Leaves a short text in the locked file (replacing what was there) for those refused, so
    // they can say who holds it; only while held.
    void write_note(std::string_view text);
    // The text the holder left, read without the lock; empty when there is none or it is unreadable.
    std::string read_note() const;

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }

private:
    // One try at the lock on an open file, by the platform's own kind of lock.
    static State lock_without_waiting(int fd);

    UniqueFd fd_;
    State state_ = State::unavailable;
};

}  // namespace tidelane::platform
