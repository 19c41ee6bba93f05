/*
 * Tries once for the lock file inside the folder and settles how the run goes on: a lock that is
 * held gets a note about this process, an unavailable one lets the constructor finish after a
 * warning, and a busy one ends it with an exception carrying the other holder's note.
 */
#include "pipeline/run_lock.h"

#include <fmt/format.h>

#include "errors.h"
#include "platform/process.h"
#include "util/local_clock.h"

namespace tidelane {

namespace {
constexpr const char* kLockFileName = ".tidelane.lock";
}

RunLock::RunLock(const std::filesystem::path& folder, const std::string& action, spdlog::logger& log)
    : lock_(platform::FileLock::try_exclusive(folder / kLockFileName)) {
    switch (lock_.state()) {
        case platform::FileLock::State::held:
            lock_.write_note(fmt::format("PID {}, {}, {} 시작", platform::current_process_id(), action,
                                         util::format_local(util::local_now(), "%Y-%m-%d %H:%M:%S")));
            return;
        case platform::FileLock::State::unavailable:
            log.warn(fmt::format("실행 잠금을 걸 수 없어 잠금 없이 진행합니다: {}", (folder / kLockFileName).string()));
            return;
        case platform::FileLock::State::busy: break;
    }
    // The holder may have the lock and not yet have written its note, so empty text is possible
    // and gets its own wording.
    const std::string holder = lock_.read_note();
    const std::string text =
        fmt::format("다른 tidelane 실행이 이 폴더를 쓰고 있습니다: {} ({}). 그 실행이 끝난 뒤 다시 실행하세요.",
                    folder.string(), holder.empty() ? "실행 중인 프로세스를 알 수 없음" : holder);
    log.error(text);
    throw AlreadyRunning(text);
}

}  // namespace tidelane
