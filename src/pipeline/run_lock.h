#pragma once
// One pipeline run at a time per mirror folder: two runs over the same mirrors or local
// repositories would fail each other's git runs and write each other's bundles twice.
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "platform/file_lock.h"

namespace tidelane {

class RunLock {
public:
    // Takes the lock of `folder` for a run of `action` ("fetch", "push") without waiting. When
    // another process holds it: an ERROR line naming that process, then AlreadyRunning. Where the
    // file system cannot lock, the run goes on with a WARNING. The operating system frees the lock
    // when its holder ends, however it ends.
    RunLock(const std::filesystem::path& folder, const std::string& action, spdlog::logger& log);

private:
    platform::FileLock lock_;
};

}  // namespace tidelane
