/*
 * Checks the text that status_line_text makes of a ProgressSnapshot for a given number of columns.
 * The first test gives it ample room and varies the contents; the second keeps the contents and
 * narrows the width. Snapshots are filled in by hand, so no clock or RunProgress is involved.
 */
#include "log/status_line.h"

#include <gtest/gtest.h>

#include "util/display_width.h"

namespace {

using namespace std::chrono_literals;
using tidelane::ProgressSnapshot;
using tidelane::status_line_text;
using tidelane::util::display_width;

// The values sit off round numbers to show the rounding: 3400 ms elapsed is cut to 0:03, while 61
// s left is rounded up to 2 minutes.
ProgressSnapshot two_running() {
    ProgressSnapshot s;
    s.done = 3;
    s.total = 12;
    s.running = {{"app", "fetch", 12s}, {"lib", "bundle", 3400ms}};
    s.bytes = 47395635;  // 45.2 MiB
    s.time_left = 61s;
    return s;
}

TEST(StatusLine, ShowsCountsRunningRepositoriesBytesAndTimeLeft) {
    struct Case {
        const char* what;
        ProgressSnapshot snapshot;
        std::string line;
    };
    ProgressSnapshot starting;
    starting.total = 4;
    ProgressSnapshot first;
    first.total = 4;
    first.running = {{"repos[0]", "", 0s}};
    ProgressSnapshot long_run = two_running();
    // 3723 s = 1 h + 2 min + 3 s, shown as 1:02:03.
    long_run.running = {{"big", "clone", 3723s}};
    long_run.bytes = 512;
    // The odd second lifts the minutes left from 5 to 6.
    long_run.time_left = 2h + 5min + 1s;
    ProgressSnapshot seconds_left = two_running();
    seconds_left.running.clear();
    seconds_left.bytes = 1536;
    seconds_left.time_left = 42s;
    ProgressSnapshot hour_left = seconds_left;
    // Unsigned long long, because 3 << 30 does not fit a 32-bit int.
    hour_left.bytes = 3ull << 30;
    hour_left.time_left = 3600s;
    ProgressSnapshot hostile;
    hostile.total = 1;
    // Written raw, the escape sequence would clear the terminal and the carriage return would send
    // the cursor back to the line's start.
    hostile.running = {{"evil\x1b[2J", "fetch\r", 1s}};
    const Case cases[] = {
        {"the example", two_running(),
         "[3/12] 2 실행 중: app (fetch 0:12), lib (bundle 0:03) · 45.2 MB · 남은 시간 약 2분"},
        {"before the first repository", starting, "[0/4]"},
        {"before the first git run", first, "[0/4] 1 실행 중: repos[0] (0:00)"},
        {"hours, bytes, hours and minutes left", long_run,
         "[3/12] 1 실행 중: big (clone 1:02:03) · 512 B · 남은 시간 약 2시간 6분"},
        {"seconds left, kilobytes", seconds_left, "[3/12] · 1.5 KB · 남은 시간 약 42초"},
        {"a whole hour, gigabytes", hour_left, "[3/12] · 3.0 GB · 남은 시간 약 1시간"},
        {"control characters are shown escaped", hostile, "[0/1] 1 실행 중: evil\\x1b[2J (fetch\\x0d 0:01)"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line_text(c.snapshot, 200), c.line) << c.what;
}

TEST(StatusLine, NarrowTerminalsCountWhatDoesNotFitAndNeverExceedTheirWidth) {
    const ProgressSnapshot s = two_running();
    const std::string full = status_line_text(s, 200);
    const std::size_t full_width = display_width(full);
    EXPECT_EQ(full_width, 82u) << "every Hangul syllable takes two columns";
    EXPECT_EQ(status_line_text(s, full_width), full);
    // Parts give way in steps: one column short, the last repository turns into a count of those
    // left out; at 50 columns no names remain, but bytes and time left do.
    EXPECT_EQ(status_line_text(s, full_width - 1),
              "[3/12] 2 실행 중: app (fetch 0:12) 외 1 · 45.2 MB · 남은 시간 약 2분");
    EXPECT_EQ(status_line_text(s, 50), "[3/12] 2 실행 중 · 45.2 MB · 남은 시간 약 2분");
    for (std::size_t columns = 0; columns <= full_width; ++columns)
        EXPECT_LE(display_width(status_line_text(s, columns)), columns) << columns;
    // Cut between characters, a wide one that would stick out left off whole.
    EXPECT_EQ(status_line_text(s, 11), "[3/12] 2 실");
    // "[3/12] 2 " takes 9 columns and the next syllable would end at 11, so at 10 columns the last
    // one stays unused.
    EXPECT_EQ(status_line_text(s, 10), "[3/12] 2 ");
}

}  // namespace
