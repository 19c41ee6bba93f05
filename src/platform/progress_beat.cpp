/*
 * Paces a job's progress callback by the steady clock, on a grid fixed at construction.
 */
#include "platform/progress_beat.h"

namespace tidelane::platform {

ProgressBeat::ProgressBeat(const ProcessSpec& job)
    : job_(job), start_(std::chrono::steady_clock::now()), next_(start_ + job.progress_every) {}

long long ProgressBeat::tick() {
    constexpr long long kNoBeat = 60'000;
    if (!job_.on_progress || job_.progress_every.count() <= 0) return kNoBeat;
    const auto now = std::chrono::steady_clock::now();
    // A late call gives one callback, however many beats passed: with a 10 s interval, a tick at
    // 35 s moves next_ to 40 s.
    if (now >= next_) {
        job_.on_progress(std::chrono::duration_cast<std::chrono::seconds>(now - start_));
        while (next_ <= now) next_ += job_.progress_every;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(next_ - now).count();
}

}  // namespace tidelane::platform
