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

TEST(WindowsTerminal, AConsoleTakesControlSequencesForTheRunOnly) {
    FreeConsole();
    if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    DWORD former = 0;
    ASSERT_TRUE(GetConsoleMode(console, &former));
    ASSERT_TRUE(SetConsoleMode(console, former & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
    {
        const StandardOutput on_console(console);
        const TerminalOutput terminal;
        DWORD during = 0;
        ASSERT_TRUE(GetConsoleMode(console, &during));
        if (terminal.kind() == TerminalKind::sequences) {
            EXPECT_TRUE(during & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        } else {
            // A console that refuses the mode keeps it and falls back to carriage returns.
            EXPECT_EQ(terminal.kind(), TerminalKind::carriage_return);
            EXPECT_FALSE(during & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
        EXPECT_GT(terminal_columns(), 0u);
    }
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(console, &after));
    EXPECT_EQ(after, former & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}) << "the console's mode is given back";
    CloseHandle(console);
    FreeConsole();
}

}  // namespace
