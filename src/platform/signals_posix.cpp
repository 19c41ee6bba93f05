/*
 * Installs one handler for both stop signals and recognises the initial thread.
 */
#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tidelane::platform {

void install_stop_signal_handler(SignalHandler handler) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    // With an empty mask, SIGTERM can still interrupt a handler running for SIGINT.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signum : {SIGINT, SIGTERM}) {
        if (sigaction(signum, &sa, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
    }
}

// Linux gives the initial thread the process's own id.
bool on_main_thread() { return getpid() == gettid(); }

}  // namespace tidelane::platform
