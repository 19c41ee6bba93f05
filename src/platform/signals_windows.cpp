#include "signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <system_error>

namespace tidelane::platform {
namespace {

std::atomic<SignalHandler> g_handler{nullptr};
const DWORD g_main_thread = GetCurrentThreadId();  // set while the initial thread starts the program

// Ctrl+C and Ctrl+Break stand for SIGINT; closing the console, logging off and shutting down for
// SIGTERM. Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    const SignalHandler handler = g_handler.load();
    if (!handler) return FALSE;
    handler(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

}  // namespace

void install_stop_signal_handler(SignalHandler handler) {
    g_handler.store(handler);
    // Handlers added later are asked first, so this one answers before any earlier one.
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "SetConsoleCtrlHandler");
}

bool on_main_thread() { return GetCurrentThreadId() == g_main_thread; }

}  // namespace tidelane::platform
