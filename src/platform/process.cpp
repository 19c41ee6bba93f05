#include "process.h"

#include "platform/progress_beat.h"

namespace tidelane::platform {

std::optional<std::string> choose_program(const std::optional<std::string>& path_hit, bool windows,
                                          const std::vector<std::string>& windows_locations,
                                          const std::function<bool(const std::string&)>& is_file) {
    if (path_hit) return path_hit;
    if (!windows) return std::nullopt;
    for (const auto& location : windows_locations)
        if (is_file(location)) return location;
    return std::nullopt;
}

ProgressBeat::ProgressBeat(const ProcessSpec& job)
    : job_(job), start_(std::chrono::steady_clock::now()), next_(start_ + job.progress_every) {}

long long ProgressBeat::tick() {
    constexpr long long kNoBeat = 60'000;
    if (!job_.on_progress || job_.progress_every.count() <= 0) return kNoBeat;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_) {
        job_.on_progress(std::chrono::duration_cast<std::chrono::seconds>(now - start_));
        while (next_ <= now) next_ += job_.progress_every;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(next_ - now).count();
}

}  // namespace tidelane::platform
