#include "platform/console.h"

namespace tidelane::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return argc > 0 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// A POSIX terminal takes the bytes as they are.
void prepare_console() {}

}  // namespace tidelane::platform
