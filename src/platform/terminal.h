#pragma once
// Standard output as an interactive terminal: whether one line may be redrawn in place there,
// how, and how wide it is.
#include <cstddef>
#include <string_view>

namespace tidelane::platform {

enum class TerminalKind {
    none,             // a pipe, a file, or no console at all: only whole lines belong there
    sequences,        // takes control sequences: a terminal, a console with virtual terminal processing
    carriage_return,  // a console that knows no control sequence but returns to the line's start
};

// Standard output made ready, while this lives, for a line redrawn in place: a Windows console
// gets virtual terminal processing turned on, and its former mode back at the end.
class TerminalOutput {
public:
    TerminalOutput();
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    TerminalKind kind() const { return kind_; }

private:
    TerminalKind kind_ = TerminalKind::none;
    bool restore_mode_ = false;
    unsigned long former_mode_ = 0;
};

// The width of standard output's terminal in columns; 0 when it is none or does not say.
std::size_t terminal_columns();

// Writes `bytes` to standard output exactly as they are (no line-end translation) and flushes
// them, after whatever the C stream held.
void write_standard_output(std::string_view bytes);

}  // namespace tidelane::platform
