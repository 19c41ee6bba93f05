// Standard output on a console gets virtual terminal processing for the run and its former mode
// back afterwards. Not listed for ctest, under which wine gives no console: the wine round trip
// runs it in a terminal.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/terminal.h"

using namespace tidelane::platform;

namespace {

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
