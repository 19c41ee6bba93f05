#pragma once
// The runners' timer for ProcessSpec::on_progress.
#include <chrono>

#include "platform/process.h"

namespace tidelane::platform {

class ProgressBeat {
public:
    explicit ProgressBeat(const ProcessSpec& job);
    // Calls the callback when a beat is due; the milliseconds until the next one (a long wait
    // when there is no callback).
    long long tick();

private:
    const ProcessSpec& job_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace tidelane::platform
