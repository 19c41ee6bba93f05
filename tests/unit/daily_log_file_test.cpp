/*
 * Feeds a daily log sink records stamped with chosen times, then reads the files back to check
 * that a record's day picks its file and that a second sink on the same folder appends.
 */
#include "log/daily_log_file.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_util.h"
#include "util/local_clock.h"

namespace {

using Clock = std::chrono::system_clock;

std::string day_of(Clock::time_point when) {
    return tidelane::util::format_local(tidelane::util::local_micros(when), "%Y%m%d");
}

void log_at(tidelane::DailyLogFile& sink, Clock::time_point when, const std::string& text) {
    spdlog::details::log_msg msg("tidelane.test", spdlog::level::info, text);
    // Replaces the time set at construction, so a record can belong to tomorrow without the test
    // waiting for it.
    msg.time = when;
    sink.log(msg);
    sink.flush();
}

}  // namespace

TEST(DailyLogFile, ANewDayStartsANewFileAndTheSameDayAppends) {
    testutil::TempDir dir;
    const auto today = Clock::now();
    const auto tomorrow = today + std::chrono::hours(24);
    {
        tidelane::DailyLogFile sink(dir.path());
        sink.set_pattern("%v");
        log_at(sink, today, "one");
        log_at(sink, tomorrow, "two");
    }
    {
        tidelane::DailyLogFile sink(dir.path());  // a later run of the same day
        sink.set_pattern("%v");
        log_at(sink, today, "three");
    }
    const auto file_of = [&](Clock::time_point when) {
        return dir / tidelane::DailyLogFile::file_name_for(day_of(when));
    };
    // With "%v" a line is the bare message; a second sink that truncated on opening would leave
    // only "three".
    EXPECT_EQ(testutil::read_file(file_of(today)), "one\nthree\n");
    EXPECT_EQ(testutil::read_file(file_of(tomorrow)), "two\n");
}
