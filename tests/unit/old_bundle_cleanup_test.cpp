// Removal of old bundles: the cut-off to the microsecond, any depth, dry runs, and what stays
// because the push side still needs it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "errors.h"
#include "log_capture.h"
#include "test_util.h"
#include "transfer/old_bundle_cleanup.h"
#include "util/local_clock.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testutil::TempDir;

namespace {

// The level and the logger name lead each record, so a test can compare whole lines or pick out
// one level with a prefix such as "warning ". The base's default level applies, so debug records
// are not captured.
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l %n: %v") {}
};

using tidelane::util::LocalMicros;
using tidelane::util::kMicrosPerDay;

void set_mtime(const fs::path& file, std::chrono::system_clock::time_point when) {
    // The system time is converted to the file clock, whose epoch may differ, after a cast to the
    // duration that last_write_time takes.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                  std::chrono::time_point_cast<fs::file_time_type::duration>(when)));
}

// 2024-05-01 09:30:05 on the local clock.
std::chrono::system_clock::time_point local_moment() {
    // The fields are a local reading, so the log shows 09:30:05 in whatever time zone the tests
    // run. Months count from 0, which makes 4 May, and tm_isdst = -1 lets mktime work out whether
    // summer time applies.
    std::tm reading{};
    reading.tm_year = 2024 - 1900;
    reading.tm_mon = 4;
    reading.tm_mday = 1;
    reading.tm_hour = 9;
    reading.tm_min = 30;
    reading.tm_sec = 5;
    reading.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&reading));
}

// Four bundles around a cut-off of 09:30:05.500000, and a text file a day older. Two bundles are
// old: just_before by one microsecond and whole_second by half a second. The tests' expected
// counts rest on these two, so another old bundle in SetUp would change them. The log is captured
// from construction on, before SetUp runs.
class OldBundleCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        using std::chrono::microseconds;
        const auto t0 = local_moment();
        cutoff_ = tidelane::util::local_micros(t0 + microseconds(500000));
        place("a/at_cutoff.bundle", t0 + microseconds(500000));
        place("a/just_before.bundle", t0 + microseconds(499999));
        place("b/deeper/whole_second.bundle", t0);
        place("b/newer.bundle", t0 + std::chrono::seconds(1));
        place("b/notes.txt", t0 - std::chrono::hours(24));
    }
    void place(const std::string& relative, std::chrono::system_clock::time_point mtime) {
        testutil::write_file(root() / relative, "x");
        // The time is set after the write, because writing would move it to the present.
        set_mtime(root() / relative, mtime);
    }
    fs::path root() const { return tmp_ / "bundles"; }

    TempDir tmp_;
    LogCapture log_;
    LocalMicros cutoff_ = 0;
};

TEST_F(OldBundleCleanup, DeletesBundlesStrictlyOlderThanTheCutOffAtAnyDepth) {
    // Both old bundles count, although they lie at different depths. at_cutoff has exactly the
    // cut-off time and stays, since the comparison is strict; notes.txt is old enough but is no
    // bundle.
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false), 2);
    EXPECT_TRUE(fs::exists(root() / "a/at_cutoff.bundle"));
    EXPECT_FALSE(fs::exists(root() / "a/just_before.bundle"));
    EXPECT_FALSE(fs::exists(root() / "b/deeper/whole_second.bundle"));
    EXPECT_TRUE(fs::exists(root() / "b/newer.bundle"));
    EXPECT_TRUE(fs::exists(root() / "b/notes.txt"));
    const std::string log = log_.text();
    // The time is printed to the microsecond, so the log shows why this file fell on the old side;
    // for a whole second, as in the next check, the fraction is left out.
    EXPECT_NE(log.find("info tidelane.fetcher: 오래된 번들 삭제: just_before.bundle (수정일: 2024-05-01 09:30:05.499999)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("info tidelane.fetcher: 오래된 번들 삭제: whole_second.bundle (수정일: 2024-05-01 09:30:05)\n"),
              std::string::npos)
        << log;
    // The last match starting at the log's size minus the line's own length means that the summary
    // is the final line, written after the lines for single files.
    EXPECT_TRUE(log.size() > 0 && log.rfind("info tidelane.fetcher: 오래된 번들 2개 삭제 완료\n") ==
                                      log.size() - std::string("info tidelane.fetcher: 오래된 번들 2개 삭제 완료\n").size())
        << log;
}

TEST_F(OldBundleCleanup, DryRunReportsAndCountsButKeepsTheFiles) {
    // A dry run returns the same count and writes the same summary as a real one, so only the
    // files themselves tell the two apart.
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, true), 2);
    EXPECT_TRUE(fs::exists(root() / "a/just_before.bundle"));
    EXPECT_TRUE(fs::exists(root() / "b/deeper/whole_second.bundle"));
    EXPECT_NE(log_.text().find("오래된 번들 2개 삭제 완료"), std::string::npos);
}

TEST_F(OldBundleCleanup, KeepsWhatIsNotPushedYetUntilANewerFullBundleCarriesIt) {
    testutil::write_file(root() / "b/deeper/whole_second.bundle.sha256", "sum");
    // The predicate answers, by repository name, whether the push side still waits for it. Here
    // only a does, so just_before stays and whole_second goes, which gives the count of 1.
    const auto awaits_a = [](const std::string& repo) { return repo == "a"; };
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false, awaits_a), 1);
    EXPECT_TRUE(fs::exists(root() / "a/just_before.bundle"));
    EXPECT_NE(log_.text().find("info tidelane.fetcher: 아직 push되지 않아 오래된 번들을 남겨 둡니다: just_before.bundle "
                               "(수정일: 2024-05-01 09:30:05.499999)\n"),
              std::string::npos)
        << log_.text();
    // The checksum goes with its bundle.
    EXPECT_FALSE(fs::exists(root() / "b/deeper/whole_second.bundle"));
    EXPECT_FALSE(fs::exists(root() / "b/deeper/whole_second.bundle.sha256"));

    // Newer bundles that build on it keep it; a newer full one (by its header, or a fall-back by
    // its name) carries everything, so it may go.
    const std::string id(40, 'a');
    // Written without a set time, so it is newer than the cut-off. The header line starting with
    // "-" names a commit that the receiver must already have; this makes the bundle incremental,
    // and just_before still has to stay.
    testutil::write_file(root() / "a/k_incremental.bundle", "# v2 git bundle\n-" + id + " x\n" + id + " refs/heads/main\n\n");
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false, awaits_a), 0);
    // Without a "-" line the header needs nothing beforehand, so the bundle is full and
    // just_before is no longer needed.
    testutil::write_file(root() / "a/l_full.bundle", "# v2 git bundle\n" + id + " refs/heads/main\n\n");
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false, awaits_a), 1);
    EXPECT_FALSE(fs::exists(root() / "a/just_before.bundle"));

    // Both files hold just "x", which is no bundle header, so "_full" in the name of c_2_full
    // decides. It is half a second newer than the cut-off, while c_1 is half a second older and
    // goes.
    place("c/c_1.bundle", local_moment());
    place("c/c_2_full.bundle", local_moment() + std::chrono::seconds(1));
    const auto awaits_c = [](const std::string& repo) { return repo == "c"; };
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false, awaits_c), 1);
    EXPECT_FALSE(fs::exists(root() / "c/c_1.bundle"));
    EXPECT_TRUE(fs::exists(root() / "c/c_2_full.bundle"));
}

TEST_F(OldBundleCleanup, RefStatesGoByAgeButTheNewestOfAFolderStays) {
    const auto t0 = local_moment();
    // All four are older than the cut-off and share one time, so the name settles which is newest:
    // d_3 stays in d, and e_1 stays as the only one in e. Removed ref states are not part of the
    // returned count.
    for (const char* name : {"d/d_1.refs", "d/d_2.refs", "d/d_3.refs", "e/e_1.refs"}) place(name, t0);
    testutil::write_file(root() / "d/d_1.refs.sha256", "sum");
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false), 2);  // the two old bundles
    EXPECT_FALSE(fs::exists(root() / "d/d_1.refs"));
    EXPECT_FALSE(fs::exists(root() / "d/d_1.refs.sha256"));
    EXPECT_FALSE(fs::exists(root() / "d/d_2.refs"));
    EXPECT_TRUE(fs::exists(root() / "d/d_3.refs"));
    EXPECT_TRUE(fs::exists(root() / "e/e_1.refs"));

    // While the push side has yet to take them, they stay.
    for (const char* name : {"d/d_1.refs", "d/d_2.refs"}) place(name, t0);
    tidelane::remove_bundles_older_than(root(), cutoff_, false, [](const std::string& repo) { return repo == "d"; });
    EXPECT_TRUE(fs::exists(root() / "d/d_1.refs"));
}

TEST_F(OldBundleCleanup, NothingOldOrNoFolderWritesNoLine) {
    // The cut-off moves to 09:30:05.5 on the day before, older than the bundles. notes.txt is
    // still half a second older than that, yet it does not count.
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_ - kMicrosPerDay, false), 0);
    EXPECT_EQ(tidelane::remove_bundles_older_than(tmp_ / "absent", cutoff_, false), 0);
    // Neither call writes a summary for a count of zero, and an absent folder is no error.
    EXPECT_EQ(log_.text(), "");
}

// What cannot be deleted is left for the next run with one warning naming it; the rest goes on.
// (A file that another program holds is the usual cause; here a folder stands in a checksum's place.)
TEST_F(OldBundleCleanup, AFileThatCannotBeDeletedIsLeftWithOneWarning) {
    const fs::path blocked = root() / "a/just_before.bundle.sha256";
    // The file inside makes the checksum's path a folder that is not empty, so a plain delete of
    // it fails.
    testutil::write_file(blocked / "inside", "x");
    // Only whole_second counts; a bundle whose checksum could not be deleted is not reported as
    // removed.
    EXPECT_EQ(tidelane::remove_bundles_older_than(root(), cutoff_, false), 1);
    EXPECT_TRUE(fs::exists(blocked / "inside"));
    EXPECT_FALSE(fs::exists(root() / "b/deeper/whole_second.bundle")) << "the clean-up went on";
    const auto warnings = log_.with_prefix("warning ");
    ASSERT_EQ(warnings.size(), 1u) << log_.text();
    // The warning ends with the system's text for the error that unlinking a folder gives on
    // Linux.
    EXPECT_EQ(warnings[0], "warning tidelane.fetcher: 파일을 삭제하지 못해 다음 실행으로 미룹니다: " + blocked.string() +
                               ": " + std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_NE(log_.text().find("오래된 번들 1개 삭제 완료"), std::string::npos) << log_.text();
}

TEST(MaxBundleAge, ReadsDaysWithFractionsAndRefusesWhatIsNoNumber) {
    const json absent = json::object();
    EXPECT_EQ(tidelane::max_bundle_age(absent), 30 * kMicrosPerDay);
    EXPECT_EQ(tidelane::max_bundle_age(json{{"max_bundle_age_days", 7}}), 7 * kMicrosPerDay);
    // A fraction of a day is kept: 1.5 days are 36 hours, or 129,600,000,000 microseconds.
    EXPECT_EQ(tidelane::max_bundle_age(json{{"max_bundle_age_days", 1.5}}), 36LL * 3600 * 1'000'000);
    EXPECT_EQ(tidelane::max_bundle_age(json{{"max_bundle_age_days", 0}}), 0);
    // Text is refused even when it spells a number, and so is true. HUGE_VAL is stored as a JSON
    // number but is infinite, so checking the type alone would let it through.
    for (const json& bad : {json("30"), json(nullptr), json(true), json(HUGE_VAL), json::array({1})}) {
        // dump() writes an infinite number as null, so two of the cases carry the same trace.
        SCOPED_TRACE(bad.dump());
        try {
            tidelane::max_bundle_age(json{{"max_bundle_age_days", bad}});
            ADD_FAILURE() << "accepted";
        } catch (const tidelane::ConfigError& e) {
            // The message has to name the setting, so that the user can find it in the
            // configuration.
            EXPECT_NE(std::string(e.what()).find("max_bundle_age_days"), std::string::npos);
        }
    }
}

}  // namespace
