// Standard output as a terminal, on Windows: a pipe is none (a console: terminal_console_test.cpp).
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

}  // namespace
