#pragma once
// A best-effort, never-waiting exclusive lock on a whole file, released when the lock is dropped
// (closing the descriptor releases it too).
#include <filesystem>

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

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }

private:
    UniqueFd fd_;
    State state_ = State::unavailable;
};

}  // namespace tidelane::platform
