#pragma once
// Interrupt of a one-shot command: SIGINT (or SIGTERM) only records itself here, and the code
// that waits (the child-process runner) or loops (the pipelines) turns it into an Interrupted
// exception, so the command ends through main with exit code 130 and no git child left behind.
#include <stdexcept>

namespace tidelane::platform {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("keyboard interrupt") {}
};

// Installs the SIGINT and SIGTERM handler of one-shot commands (no SA_RESTART).
void install_interrupt_handler();

bool interrupt_requested();

// Throws Interrupted when SIGINT or SIGTERM has arrived.
void throw_if_interrupted();

}  // namespace tidelane::platform
