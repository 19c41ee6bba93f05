/*
 * Runs real child processes through run_event_command and checks what can be seen from outside:
 * one log line for each outcome, the text handed to the command on its standard input, and the
 * environment the command gets.
 */
#include "pipeline/event_command.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.h"
#include "test_util.h"

namespace {

using namespace tidelane;

struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l|%v") {}
};

TEST(EventCommand, WhateverBecomesOfTheCommandIsOneLineOfTheLog) {
    testutil::TempDir tmp;
    const std::string out = (tmp / "out").string();
    struct Case {
        std::vector<std::string> command;
        std::string line;
    };
    // sh -c takes the argument after the script as $0, which brings the output path in without
    // quoting it inside the script. The script that exits with 7 prints an empty line first, and
    // the reason in the log is still the text after it.
    const std::vector<Case> cases = {
        {{"sh", "-c", "cat > \"$0\"", out}, "info|이벤트 명령을 실행했습니다 (on_failure: sh)"},
        {{"sh", "-c", "echo; echo 'no route to host' >&2; exit 7"},
         "warning|이벤트 명령이 실패했습니다 (on_failure: sh, 종료 코드 7): no route to host"},
        {{"tidelane-no-such-program"}, "warning|이벤트 명령을 PATH에서 찾을 수 없습니다 (on_failure: tidelane-no-such-program)"},
        {{(tmp / "missing" / "hook").string()}, "warning|이벤트 명령을 시작하지 못했습니다 (on_failure: hook): "},
        {{"sleep", "30"}, "warning|이벤트 명령이 시간 제한 1초 안에 끝나지 않아 종료했습니다 (on_failure: sleep)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture logs;
        run_event_command("on_failure", c.command, "{\"event\": \"failure\"}\n", std::chrono::seconds(1), {});
        ASSERT_EQ(logs.lines().size(), 1U);
        // Only the start is compared, because the line for a command that could not be started
        // goes on with a reason not spelled out in the table.
        EXPECT_EQ(logs.lines()[0].substr(0, c.line.size()), c.line);
    }
    EXPECT_EQ(testutil::read_file(out), "{\"event\": \"failure\"}\n");
}

TEST(EventCommand, TheTokensVariableReachesTheCommandEmpty) {
    testutil::TempDir tmp;
    const std::string out = (tmp / "out").string();
    ::setenv("TIDELANE_TEST_HOOK_TOKEN", "secret", 1);
    ::setenv("TIDELANE_TEST_HOOK_OTHER", "kept", 1);
    run_event_command("on_success",
                      {"sh", "-c", "printf '%s|%s' \"$TIDELANE_TEST_HOOK_TOKEN\" \"$TIDELANE_TEST_HOOK_OTHER\" > \"$0\"", out},
                      "", std::chrono::seconds(10), {"TIDELANE_TEST_HOOK_TOKEN"});
    ::unsetenv("TIDELANE_TEST_HOOK_TOKEN");
    ::unsetenv("TIDELANE_TEST_HOOK_OTHER");
    // Nothing stands before the bar, while the variable that was not listed comes through
    // unchanged.
    EXPECT_EQ(testutil::read_file(out), "|kept");
}

}  // namespace
