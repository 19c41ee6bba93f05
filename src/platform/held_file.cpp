/*
 * Runs the attempt in a loop on the calling thread, which sleeps between tries.
 */
#include "platform/held_file.h"

#include <thread>

namespace tidelane::platform {

std::error_code retry_while_held(const std::function<std::error_code()>& attempt, std::chrono::milliseconds wait) {
    constexpr std::chrono::milliseconds kPause{100};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const std::error_code error = attempt();
        // The deadline is checked after the attempt, so even a zero wait gets one; with 250 ms,
        // quick attempts start at about 0, 100, 200 and 300 ms.
        if (!error || !held_by_another_program(error) || std::chrono::steady_clock::now() >= deadline) return error;
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace tidelane::platform
