#pragma once
// Interrupt of a one-shot command: SIGINT (or SIGTERM) only records itself here, and the code
// that waits (the child-process runner) or loops (the pipelines) turns it into an Interrupted
// exception, so the command ends through main with exit code 130 and no git child left behind.
#include <chrono>
#include <optional>
#include <stdexcept>

namespace tidelane::platform {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("keyboard interrupt") {}
};

// Installs the SIGINT and SIGTERM handler of one-shot commands (no SA_RESTART).
void install_interrupt_handler();

// True once SIGINT or SIGTERM has arrived, or a requested stop's grace has run out: a running
// child is then ended.
bool interrupt_requested();

// Throws Interrupted when SIGINT or SIGTERM has arrived or a stop was requested: no new work
// starts.
void throw_if_interrupted();

// Waits `length`, or throws Interrupted as throw_if_interrupted does as soon as an interrupt or a
// stop arrives meanwhile (within a few milliseconds). Other threads go on meanwhile.
void pause_unless_interrupted(std::chrono::milliseconds length);

// A stop of a long-running command (the daemon): no new work starts, and the child that runs may
// finish within `grace`, after which it is ended as by an interrupt. Safe in a signal handler.
void request_stop(std::chrono::milliseconds grace);
// Withdraws a requested stop (a new daemon in the same process).
void clear_stop();
// The grace still left of a requested stop; nullopt when none was requested.
std::optional<std::chrono::milliseconds> stop_grace_left();

}  // namespace tidelane::platform
