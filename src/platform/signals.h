#pragma once
// Process signals for long-running commands: a plain handler for SIGINT and SIGTERM, and the
// main-thread test that decides whether a caller may install one.
namespace tidelane::platform {

using SignalHandler = void (*)(int);

// Installs `handler` for SIGINT and SIGTERM, replacing whatever handled them (the one-shot
// commands' SIGINT handler included). Interrupted system calls are restarted.
void install_stop_signal_handler(SignalHandler handler);

// Whether the calling thread is the process's initial thread.
bool on_main_thread();

}  // namespace tidelane::platform
