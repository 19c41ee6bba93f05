#include "interrupt.h"
#include "interrupt_wakeup.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tidelane::platform {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<long long> g_stop_deadline_ns{0};

// How often a pause looks at the interrupt state. It does not wait on the wake-up of
// interrupt_wakeup.h: a runner drains that one, and a pause must not take a wake-up from the
// runner of another thread.
constexpr std::chrono::milliseconds kPauseSlice{20};

long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool interrupt_requested() {
    return interrupted_by_signal() || (g_stop.load() && steady_ns() >= g_stop_deadline_ns.load());
}

void throw_if_interrupted() {
    if (interrupted_by_signal() || g_stop.load()) throw Interrupted();
}

void pause_unless_interrupted(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    for (;;) {
        throw_if_interrupted();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kPauseSlice));
    }
}

void request_stop(std::chrono::milliseconds grace) {
    g_stop_deadline_ns.store(steady_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count());
    g_stop.store(true);
    wake_waiters();
}

void clear_stop() { g_stop.store(false); }

std::optional<std::chrono::milliseconds> stop_grace_left() {
    if (!g_stop.load()) return std::nullopt;
    return std::chrono::milliseconds(std::max(0LL, (g_stop_deadline_ns.load() - steady_ns()) / 1'000'000));
}

}  // namespace tidelane::platform
