#include "interrupt.h"
#include "interrupt_wakeup.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace tidelane::platform {
namespace {

std::atomic<bool> g_interrupted{false};
HANDLE g_event = nullptr;

// Runs on a thread of its own that Windows starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_interrupted.store(true);
    if (g_event) SetEvent(g_event);
    return TRUE;
}

}  // namespace

void install_interrupt_handler() {
    if (!g_event) g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_event || !SetConsoleCtrlHandler(on_console_event, TRUE))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "SetConsoleCtrlHandler");
}

bool interrupted_by_signal() { return g_interrupted.load(); }

// The runner on Windows waits at most a second at a time, so it sees a requested stop in time
// without an event (a set manual-reset event would keep waking it for the whole grace).
void wake_waiters() {}

void* interrupt_wakeup_event() { return g_event; }

}  // namespace tidelane::platform
