#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tidelane::platform {

TerminalOutput::TerminalOutput() {
    if (!isatty(STDOUT_FILENO)) return;
    // A terminal that says it is dumb (an editor's shell buffer) shows escape sequences as text.
    const char* term = std::getenv("TERM");
    kind_ = term && std::string_view(term) == "dumb" ? TerminalKind::carriage_return : TerminalKind::sequences;
}

TerminalOutput::~TerminalOutput() = default;

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void write_standard_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tidelane::platform
