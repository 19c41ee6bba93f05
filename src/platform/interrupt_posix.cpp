#include "interrupt.h"
#include "interrupt_wakeup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace tidelane::platform {
namespace {

std::atomic<bool> g_interrupted{false};
int g_pipe[2] = {-1, -1};

extern "C" void on_sigint(int) {
    g_interrupted.store(true);
    wake_waiters();
}

}  // namespace

void install_interrupt_handler() {
    if (g_pipe[0] < 0) {
        if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
    }
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    // A stop asked by the system or a service manager ends a command as an interrupt does: the
    // running git's process group is ended with it, which a plain termination would leave running.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted_by_signal() { return g_interrupted.load(); }

void wake_waiters() {
    const int saved = errno;
    if (g_pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

int interrupt_wakeup_fd() { return g_pipe[0]; }

}  // namespace tidelane::platform
