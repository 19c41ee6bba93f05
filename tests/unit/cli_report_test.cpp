/*
 * Captures standard output and reads back log files, then compares them with exact text or
 * patterns. The summary tests fill RepoResult records by hand and send them through printed to
 * _print_results, checking the counts, the icon and the extra text of each record. The logging
 * tests point setup_logging at a temporary folder, write through a named logger and match console
 * and file. Both halves check that control characters inside a name or message come out escaped,
 * so that one record stays on one line.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli.h"
#include "log/logging.h"
#include "test_util.h"

using tidelane::RepoResult;

namespace {

RepoResult result(std::string repo, std::string status) {
    RepoResult r;
    r.repo = std::move(repo);
    r.status = std::move(status);
    return r;
}

// GoogleTest allows one capture of standard output at a time, so this must not be called while a
// test has its own capture open.
std::string printed(const std::string& action, const std::vector<RepoResult>& results,
                    std::optional<double> wall_seconds = std::nullopt) {
    testing::internal::CaptureStdout();
    tidelane::_print_results(action, results, wall_seconds);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(RunSummary, OneLinePerRecordWithIconAndExtraText) {
    // The header counts by status: six records are "ok", two are "error", and the dry run is the
    // one counted as other. The icon depends on the type as well, so docs, lib and new are all
    // successes with different icons.
    RepoResult full = result("core", "ok");
    full.type = "incremental";
    full.bundle = "core_20240501_093005.bundle";
    full.size_mb = 1.5;
    RepoResult same = result("docs", "ok");
    same.type = "no-change";
    RepoResult failed = result("web", "error");
    failed.error = "git fetch 실패: boom";
    // An error with empty text prints the name alone, without the arrow.
    RepoResult silent = result("api", "error");
    silent.error = "";
    RepoResult dry = result("tool", "dry-run");
    dry.bundles_pending = 2;
    RepoResult pushed = result("lib", "ok");
    pushed.bundles_processed = 0;
    RepoResult odd = result("odd", "ok");
    odd.type = "full-fallback";
    odd.bundle = "odd_20240501_093005_full.bundle";
    odd.size_mb = 12.35;
    RepoResult zero = result("zero", "ok");
    zero.type = "full";
    zero.bundle = "zero.bundle";
    // A type the summary does not know still counts as a success by its status, but shows "?" and
    // no details.
    RepoResult unknown = result("new", "ok");
    unknown.type = "tomorrow's type";

    EXPECT_EQ(printed("Fetch", {full, same, failed, silent, dry, pushed, odd, zero, unknown}),
              "\nFetch 결과: 6 성공, 2 실패, 1 기타\n"
              "  [+] core -> core_20240501_093005.bundle (incremental, 1.5 MB)\n"
              "  [=] docs\n"
              "  [!] web -> git fetch 실패: boom\n"
              "  [!] api\n"
              "  [~] tool\n"
              "  [+] lib -> 0개 번들 처리\n"
              "  [+] odd -> odd_20240501_093005_full.bundle (full-fallback, 12.35 MB)\n"
              "  [+] zero -> zero.bundle (full, 0.0 MB)\n"
              "  [?] new\n");
}

TEST(RunSummary, NamesAndErrorsFromOutsideStayOnTheirLine) {
    RepoResult failed = result("r\x1b[2J", "error");
    failed.error = "git fetch 실패: one\nfatal: two\x1b]0;t\x07";
    RepoResult written = result("w", "ok");
    written.type = "full";
    written.bundle = "w\r.bundle";
    EXPECT_EQ(printed("Fetch", {failed, written}),
              "\nFetch 결과: 1 성공, 1 실패, 0 기타\n"
              "  [!] r\\x1b[2J -> git fetch 실패: one\\x0afatal: two\\x1b]0;t\\x07\n"
              "  [+] w -> w\\x0d.bundle (full, 0.0 MB)\n");
}

TEST(RunSummary, EmptyRunPrintsThreeZeros) {
    EXPECT_EQ(printed("Push", {}), "\nPush 결과: 0 성공, 0 실패, 0 기타\n");
}

TEST(RunSummary, SizesPrintInShortestFormWithOneDecimalAtLeast) {
    // The number is the shortest text that reads back as the same double, so 0.1 + 0.2 shows all
    // its digits instead of 0.3; whole values still get ".0".
    const std::pair<double, const char*> cases[] = {{0.0, "0.0"}, {1.0, "1.0"}, {0.12, "0.12"},
                                                    {1024.0, "1024.0"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [size, text] : cases) {
        RepoResult r = result("r", "ok");
        r.type = "full";
        r.bundle = "b";
        r.size_mb = size;
        EXPECT_NE(printed("Fetch", {r}).find(std::string("(full, ") + text + " MB)"), std::string::npos) << text;
    }
}

TEST(Logging, LineFormatLevelsAndAppendedDailyFile) {
    testutil::TempDir dir;
    auto folder = (dir / "logs").string();
    // The logger is fetched once, before the first setup, and used across all three, so each setup
    // has to reach loggers that were handed out earlier.
    auto log = tidelane::logging::get("tidelane.fetcher");

    testing::internal::CaptureStdout();
    tidelane::setup_logging(false, folder);
    log->debug("hidden");
    log->info("첫 줄");
    log->warn("w");
    log->error("e");
    std::string console = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // A second setup with the same folder must append: the file is expected to hold the lines of
    // both setups. The third setup, without a folder, leaves the file as it is while the console
    // goes on.
    tidelane::setup_logging(true, folder);
    log->debug("shown");
    tidelane::setup_logging(false, std::nullopt);
    log->info("console only");
    console += testing::internal::GetCapturedStdout();

    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(tidelane_\d{8}\.log)")));
    std::string file = testutil::read_file(files[0]);

    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
    // Level names are padded to five characters: INFO gets one space, ERROR fits, and WARNING runs
    // over. regex_match covers the whole file, so a stray "hidden" or "console only" line would
    // fail it.
    const std::regex expected_file(stamp + R"(\[INFO \] tidelane\.fetcher: 첫 줄\n)" + stamp +
                                   R"(\[WARNING\] tidelane\.fetcher: w\n)" + stamp +
                                   R"(\[ERROR\] tidelane\.fetcher: e\n)" + stamp +
                                   R"(\[DEBUG\] tidelane\.fetcher: shown\n)");
    EXPECT_TRUE(std::regex_match(file, expected_file)) << file;
    EXPECT_TRUE(std::regex_match(console, std::regex(stamp + R"(\[INFO \] tidelane\.fetcher: 첫 줄\n[\s\S]*)" + stamp +
                                                     R"(\[INFO \] tidelane\.fetcher: console only\n)")))
        << console;
    EXPECT_EQ(console.find("hidden"), std::string::npos);
}

// A value from outside (a ref name from the manifest, git's output) that holds a line break or
// ESC stays on its record's one line, escaped; the program's own multi-line report keeps its
// lines, each escaped alone.
TEST(Logging, ControlCharactersCannotForgeLines) {
    testutil::TempDir dir;
    const auto folder = (dir / "logs").string();
    auto log = tidelane::logging::get("tidelane.pusher");
    // The part after the line break has the shape of a real record, so an unescaped break would
    // show up as a second, believable line.
    const std::string forged = "refs/heads/x\n2024-05-01 09:30:00 [INFO ] tidelane.pusher: [r] Push 완료\x1b[2K";

    testing::internal::CaptureStdout();
    tidelane::setup_logging(false, folder);
    log->error("처리 실패: " + forged + "\r\t\x7f\xc2\x9b" "1m");
    tidelane::logging::log_lines(*log, spdlog::level::err, {"실행 중 오류 발생: " + forged, "kind: two\nlines"});
    tidelane::setup_logging(false, std::nullopt);
    const std::string console = testing::internal::GetCapturedStdout();

    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(folder), {});
    ASSERT_EQ(files.size(), 1u);
    const std::string file = testutil::read_file(files[0]);
    const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[ERROR\] tidelane\.pusher: )";
    // The doubled backslash matches one literal backslash, so this looks for the four characters
    // \x0a and not for a line break.
    const std::string shown = R"(refs/heads/x\\x0a2024-05-01 09:30:00 \[INFO \] tidelane\.pusher: \[r\] Push 완료\\x1b\[2K)";
    const std::regex expected(stamp + "처리 실패: " + shown + R"(\\x0d\\x09\\x7f\\u009b1m\n)" +  // one line
                              stamp + "실행 중 오류 발생: " + shown + "\n" +                    // the report's
                              R"(kind: two\\x0alines\n)");                                      // two lines
    EXPECT_TRUE(std::regex_match(file, expected)) << file;
    EXPECT_TRUE(std::regex_match(console, expected)) << console;
}

TEST(RunSummary, WithTheRunsTimeALastLineNamesTheSlowestRepositories) {
    std::vector<RepoResult> results;
    for (const auto& [name, seconds] : std::vector<std::pair<std::string, double>>{
             {"a", 0.5}, {"b", 8.06}, {"c\x1b", 3.0}, {"d", 0.04}}) {
        results.push_back(result(name, "ok"));
        results.back().seconds = seconds;
    }
    const std::string text = printed("Push", results, 12.34);
    // The slowest three come in falling order, rounded to one decimal: 8.06 gives 8.1 and the
    // total of 12.34 gives 12.3. Cutting from the last marker to the end proves that nothing is
    // printed after this line.
    EXPECT_EQ(text.substr(text.rfind("  소요")), "  소요 시간 12.3초 (오래 걸린 repo: b 8.1초, c\\x1b 3.0초, a 0.5초)\n");
    EXPECT_EQ(printed("Push", {}, 0.2), "\nPush 결과: 0 성공, 0 실패, 0 기타\n  소요 시간 0.2초\n");
}
