/*
 * Tests the clean-up of daily log files, first the rule on a name alone, then real removal in a
 * scratch folder. File names there are built from today's local date, so both sides of the 90-day
 * limit are covered on whatever day the test runs.
 */
#include "log/log_retention.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.h"
#include "util/local_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tidelane;

std::string day_before(int days) {
    return util::format_local(util::local_now() - days * util::kMicrosPerDay, "%Y%m%d");
}

TEST(LogRetention, OnlyDailyLogFileNamesOfEarlierDaysCount) {
    struct Case {
        std::string name;
        bool before;
    };
    // The date must be strictly earlier: 20260102 against the limit 20260102 is false. One name
    // has the letter O where a zero belongs; others have seven or nine digits, or another prefix,
    // ending or letter case.
    const std::vector<Case> cases = {
        {"tidelane_20260101.log", true},   {"tidelane_20260102.log", false}, {"tidelane_20261231.log", false},
        {"tidelane_2026010.log", false},   {"tidelane_202601011.log", false}, {"tidelane_2026O101.log", false},
        {"other_20250101.log", false},     {"tidelane_20250101.log.1", false}, {"tidelane_20250101.txt", false},
        {"xtidelane_20250101.log", false}, {"TIDELANE_20250101.LOG", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_log_file_before(c.name, "20260102"), c.before) << c.name;
}

TEST(LogRetention, FilesOlderThanTheDaysGoAndEverythingElseStays) {
    testutil::TempDir dir;
    // With a limit of 90, 91 days is the youngest age that goes; the file of exactly 90 days is
    // among the kept.
    const std::vector<std::string> old = {"tidelane_" + day_before(91) + ".log", "tidelane_" + day_before(400) + ".log"};
    const std::vector<std::string> kept = {"tidelane_" + day_before(90) + ".log", "tidelane_" + day_before(0) + ".log",
                                           "notes_" + day_before(400) + ".log", "tidelane_" + day_before(400) + ".log.bak"};
    for (const auto& name : old) testutil::write_file(dir / name, "old\n");
    for (const auto& name : kept) testutil::write_file(dir / name, "kept\n");
    // Named like ours but no file: not ours to remove; nor are files below the folder.
    fs::create_directories(dir / ("tidelane_" + day_before(300) + ".log"));
    fs::create_directories(dir / "archive");
    testutil::write_file(dir / "archive" / old[0], "old\n");

    std::vector<fs::path> removed = remove_old_log_files(dir.path(), 90);
    // Both lists are sorted, so the test does not depend on the order in which files were removed.
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected = {dir / old[0], dir / old[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& name : old) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ("tidelane_" + day_before(300) + ".log")));
    EXPECT_TRUE(fs::exists(dir / "archive" / old[0]));
}

}  // namespace
