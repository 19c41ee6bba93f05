#include "platform/terminal.h"

#include <windows.h>

#include <cstdio>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tidelane::platform {
namespace {

HANDLE standard_output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

TerminalOutput::TerminalOutput() {
    DWORD mode = 0;
    // A pipe, a file or a program without a console (the windowless build) has no console mode.
    if (!GetConsoleMode(standard_output(), &mode)) return;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
        kind_ = TerminalKind::sequences;
        return;
    }
    // Consoles older than Windows 10 refuse the mode; they still return to a line's start.
    if (!SetConsoleMode(standard_output(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        kind_ = TerminalKind::carriage_return;
        return;
    }
    kind_ = TerminalKind::sequences;
    restore_mode_ = true;
    former_mode_ = mode;
}

TerminalOutput::~TerminalOutput() {
    if (restore_mode_) SetConsoleMode(standard_output(), former_mode_);
}

std::size_t terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(standard_output(), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// As the console log sink writes: straight to the handle, so that the C stream's text mode adds
// no carriage return of its own.
void write_standard_output(std::string_view bytes) {
    std::fflush(stdout);
    const HANDLE out = standard_output();
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace tidelane::platform
