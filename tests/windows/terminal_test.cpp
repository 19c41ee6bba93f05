// Standard output as a terminal, on Windows: a pipe is none, and a console gets virtual terminal
// processing for the run and its former mode back afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/terminal.h"

using namespace tidelane::platform;

namespace {

// Standard output replaced by `handle` while this lives.
class StandardOutput {
public:
    explicit StandardOutput(HANDLE handle) : former_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, handle);
    }
    ~StandardOutput() { SetStdHandle(STD_OUTPUT_HANDLE, former_); }
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

private:
    HANDLE former_;
};

TEST(WindowsTerminal, APipeIsNoTerminalAndGetsTheBytesAsTheyAre) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
    {
        const StandardOutput piped(write_end);
        const TerminalOutput terminal;
        EXPECT_EQ(terminal.kind(), TerminalKind::none);
        EXPECT_EQ(terminal_columns(), 0u);
        // No carriage return added before a line feed, none taken away.
        write_standard_output("a\r\nb\n한글");
    }
    CloseHandle(write_end);
    std::string got(64, '\0');
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(read_end, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
    got.resize(n);
    CloseHandle(read_end);
    EXPECT_EQ(got, "a\r\nb\n한글");
}

// Run with standard output on a console (the wine test runs it in a terminal, where wine makes
// one); elsewhere there is no console to try.
TEST(WindowsTerminal, AConsoleTakesControlSequencesForTheRunOnly) {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD former = 0;
    if (!GetConsoleMode(console, &former)) GTEST_SKIP() << "standard output is no console";
    const DWORD without = former & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
    ASSERT_TRUE(SetConsoleMode(console, without));
    {
        const TerminalOutput terminal;
        DWORD during = 0;
        ASSERT_TRUE(GetConsoleMode(console, &during));
        if (terminal.kind() == TerminalKind::sequences) {
            EXPECT_TRUE(during & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        } else {
            // A console that refuses the mode keeps it and is drawn on with carriage returns.
            EXPECT_EQ(terminal.kind(), TerminalKind::carriage_return);
            EXPECT_EQ(during, without);
        }
        EXPECT_GT(terminal_columns(), 0u);
    }
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(console, &after));
    EXPECT_EQ(after, without) << "the console's mode is given back";
    SetConsoleMode(console, former);
}

}  // namespace
