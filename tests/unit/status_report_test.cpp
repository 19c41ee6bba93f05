/*
 * Checks the two forms of the status report, the console table and the JSON list, against exact
 * expected text. Most tests pass records straight to format_status_report and look at single lines
 * of the result; two go through a manifest file and the captured standard output. Line numbers in
 * the table are fixed: 0 is blank, 1 the header, 2 the separator, and rows start at 3, followed by
 * a blank line and the optional parts.
 */
#include "cli/status_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_util.h"
#include "transfer/manifest.h"
#include "util/display_width.h"

namespace {

using nlohmann::ordered_json;
using tidelane::format_status_report;

// Records in the order delta, alpha, beta, gamma, as a fetch side and a push side leave them.
const char* const kExampleManifest = R"({
  "version": 1,
  "repos": {
    "delta": {"last_fetch_time": "2024-05-02T08:00:00", "last_bundle_file": "delta_20240502_080000.bundle",
              "last_bundle_type": "full", "refs": {}, "pushed": false, "push_time": null, "error": null},
    "alpha": {"last_fetch_time": "2024-05-01T09:30:00.123456", "last_bundle_file": "alpha_20240501_093000.bundle",
              "last_bundle_type": "incremental", "refs": {}, "pushed": true, "push_time": "2024-05-01T10:00:00", "error": null},
    "beta": {"last_fetch_time": "2024-05-01T09:31:12.000500", "last_bundle_file": "beta_20240501_093112.bundle",
             "last_bundle_type": "full-fallback", "refs": {}, "pushed": false, "push_time": null, "error": null},
    "gamma": {"last_fetch_time": "2024-05-01T09:32:40.250000", "last_bundle_file": "",
              "last_bundle_type": "", "refs": {}, "pushed": false, "push_time": null,
              "error": "git fetch 실패: error text from the remote side"}
  }
})";

// The raw string opens with a line break, which is the report's leading blank line. Rows are
// sorted by name, though the manifest starts with delta. The time loses its fraction, and gamma's
// error is cut to 27 columns plus three dots.
const char* const kExampleReport = R"(
Repo                      마지막 Fetch           Push 여부  번들 타입       오류
-----------------------------------------------------------------------------------------------
alpha                     2024-05-01T09:30:00    O          incremental     -
beta                      2024-05-01T09:31:12    X          full-fallback   -
delta                     2024-05-02T08:00:00    X          full            -
gamma                     2024-05-01T09:32:40    X                          git fetch 실패: error text ...

미 push repo: delta, beta

)";

// getline drops the line breaks and adds no empty entry after the last one, so an empty string at
// the end of the list stands for a real blank line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The row of a report of one record named "r": everything after the name column.
std::string row_after_name(const ordered_json& record) {
    const auto lines = lines_of(format_status_report(ordered_json{{"r", record}}, {}));
    EXPECT_EQ(lines.size(), 5u);  // blank, header, separator, row, blank
    // EXPECT_EQ goes on after a failure, and ASSERT cannot be used in a function that returns a
    // value, so this keeps lines[3] within range.
    if (lines.size() < 4) return "";
    // The name column is 25 wide plus one blank. Cutting by bytes at 26 works because the name "r"
    // is plain ASCII.
    EXPECT_EQ(lines[3].substr(0, 26), "r" + std::string(25, ' '));
    return lines[3].substr(26);
}

TEST(StatusReport, WorkedExampleByteForByte) {
    const auto manifest = ordered_json::parse(kExampleManifest);
    // The waiting list is passed in by hand here and printed in this order, not sorted.
    EXPECT_EQ(format_status_report(manifest["repos"], {"delta", "beta"}), kExampleReport);
}

TEST(StatusReport, PrintsTheManifestInTheSharedFolder) {
    testutil::TempDir dir;
    testutil::write_file(dir / "manifest.json", kExampleManifest);
    tidelane::ManifestManager manifest(dir.path());

    testing::internal::CaptureStdout();
    // No waiting list is given this time: it has to come from the manifest, where delta stands
    // before beta.
    tidelane::print_status_report(manifest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kExampleReport);
}

TEST(StatusReport, NoRecordsGivesOneLine) {
    // Without records there is no table at all, not even the leading blank line.
    EXPECT_EQ(format_status_report(ordered_json::object(), {}), "동기화 기록이 없습니다.\n");

    testutil::TempDir dir;  // no manifest.json at all
    tidelane::ManifestManager manifest(dir.path());
    testing::internal::CaptureStdout();
    tidelane::print_status_report(manifest);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "동기화 기록이 없습니다.\n");
}

TEST(StatusReport, RowValues) {
    const std::string e30 = "가나다라마바사아자차abcdefghij";  // 30 columns: ten Hangul syllables take two each
    // 16 syllables take 32 columns, over the limit of 30. The cut leaves 27, where 13 syllables
    // fill 26 and the next would end at 28, so the result is 26 + 3 dots = 29 columns.
    const std::string hangul16 = "가나다라마바사아자차카타파하거너";
    struct Case {
        const char* what;
        ordered_json record;
        std::string expected;
    };
    // A missing member and a null or empty error give "-", but an empty bundle type stays blank.
    // The time keeps 19 columns, the length of "2024-05-01T09:30:00"; in the fullwidth case the
    // text up to the third blank fills those 19, and the next syllable would end at 21.
    const std::vector<Case> cases = {
        {"no members", ordered_json::object(),
         R"(-                      X          -               -)"},
        {"empty time, null and empty error",
         {{"last_fetch_time", ""}, {"error", nullptr}},
         R"(-                      X          -               -)"},
        {"empty error text", {{"error", ""}},
         R"(-                      X          -               -)"},
        {"time without fraction", {{"last_fetch_time", "2024-05-01T09:30:00"}},
         R"(2024-05-01T09:30:00    X          -               -)"},
        {"fraction cut", {{"last_fetch_time", "2024-05-01T09:30:00.000001"}},
         R"(2024-05-01T09:30:00    X          -               -)"},
        {"empty bundle type stays blank", {{"last_bundle_type", ""}},
         R"(-                      X                          -)"},
        {"pushed", {{"pushed", true}},
         R"(-                      O          -               -)"},
        {"pushed only when true", {{"pushed", "true"}},
         R"(-                      X          -               -)"},
        {"error of 30 columns whole", {{"error", e30}},
         R"(-                      X          -               가나다라마바사아자차abcdefghij)"},
        {"error of 31 columns cut to 27 and the dots", {{"error", e30 + "Z"}},
         R"(-                      X          -               가나다라마바사아자차abcdefg...)"},
        {"a wide character that would stick out is left off whole", {{"error", hangul16}},
         R"(-                      X          -               가나다라마바사아자차카타파...)"},
        {"time cut by columns", {{"last_fetch_time", "２０２４년 5월 1일 오전 9시 30분"}},
         R"(２０２４년 5월 1일     X          -               -)"},
    };
    for (const auto& c : cases) EXPECT_EQ(row_after_name(c.record), c.expected) << c.what;
}

TEST(StatusReport, MalformedRecordsAreShownNotRefused) {
    struct Case {
        const char* what;
        ordered_json record;
        std::string expected;
    };
    // A record that is no object gives the same row as an empty one. Values of another type are
    // printed as JSON text and then cut like any other: the long list keeps its bracket and quote
    // within the 27 columns.
    const std::vector<Case> cases = {
        {"record that is a list", ordered_json::array({1, 2}),
         R"(-                      X          -               -)"},
        {"record that is text", "text",
         R"(-                      X          -               -)"},
        {"record that is null", nullptr,
         R"(-                      X          -               -)"},
        {"time that is a number", {{"last_fetch_time", 20240501}},
         R"(20240501               X          -               -)"},
        {"null bundle type", {{"last_bundle_type", nullptr}},
         R"(-                      X          -               -)"},
        {"bundle type that is a number", {{"last_bundle_type", 3}},
         R"(-                      X          3               -)"},
        {"error that is an object", {{"error", {{"code", 7}}}},
         R"(-                      X          -               {"code":7})"},
        {"long error that is a list", {{"error", {"a very long list item to be cut here"}}},
         R"(-                      X          -               ["a very long list item to ...)"},
    };
    for (const auto& c : cases) EXPECT_EQ(row_after_name(c.record), c.expected) << c.what;
}

TEST(StatusReport, NamesWidthsAndOrder) {
    const ordered_json repos = {
        {"가", ordered_json::object()},
        {"alpha", ordered_json::object()},
        {std::string(30, 'n'), ordered_json::object()},
        {"Zeta", ordered_json::object()},
        {"éclair", ordered_json::object()},
        {"저장소", ordered_json::object()},
    };
    // What a record without members prints after its name; the names are all that differs between
    // the rows.
    const std::string rest = R"(-                      X          -               -)";
    const auto lines = lines_of(format_status_report(repos, {}));
    // Names sort by their UTF-8 bytes: capitals before small letters, then é, then Hangul. Padding
    // goes by columns, so one syllable gets 23 blanks and three get 19. The name of 30 columns is
    // not cut: it runs past its column and pushes the rest of its row to the right.
    const std::vector<std::string> expected = {
        "",
        "Repo                      마지막 Fetch           Push 여부  번들 타입       오류",
        std::string(95, '-'),
        "Zeta                      " + rest,
        "alpha                     " + rest,
        std::string(30, 'n') + " " + rest,
        "éclair                    " + rest,
        "가" + std::string(23, ' ') + " " + rest,
        "저장소" + std::string(19, ' ') + " " + rest,
        "",
    };
    EXPECT_EQ(lines, expected);
}

// On a console every column starts at the same place in the header and in each row, whatever
// mix of Hangul, fullwidth and Latin text stands before it.
TEST(StatusReport, HangulNamesAndHeadersLineUpOnAConsole) {
    const ordered_json repos = {
        {"저장소", {{"last_fetch_time", "2024-05-01T09:30:00"}, {"last_bundle_type", "전체"}, {"error", "오류"}}},
        {"ＡＢＣ", {{"pushed", true}, {"last_bundle_type", "full"}}},
        {"mixed한글repo", ordered_json::object()},
    };
    const auto lines = lines_of(format_status_report(repos, {}));
    ASSERT_EQ(lines.size(), 7u);
    // Each start is the one before plus the column's width and one blank: 25 + 1 = 26, then 22 +
    // 1, 10 + 1 and 15 + 1 more.
    const std::vector<std::size_t> starts = {0, 26, 49, 60, 76};  // columns where each of the five begins
    // Where each value starts, in console columns: values are split at runs of two blanks or more
    // (the values here hold single blanks only, and none fills its column).
    auto column_starts = [](const std::string& line) {
        std::vector<std::size_t> found{0};
        for (auto gap = line.find("  "); gap != std::string::npos; gap = line.find("  ", gap)) {
            gap = line.find_first_not_of(' ', gap);
            if (gap == std::string::npos) break;
            // The width of the text before the value, not its byte offset: a Hangul syllable is
            // three bytes in UTF-8 but two columns.
            found.push_back(tidelane::util::display_width(line.substr(0, gap)));
        }
        return found;
    };
    EXPECT_EQ(column_starts(lines[1]), starts) << lines[1];
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(column_starts(lines[i]), starts) << lines[i];
}

TEST(StatusReport, ControlCharactersAreShownEscapedAndColumnsStayAligned) {
    const std::string esc_name = "a\x1b[2Jb";
    const ordered_json repos = {
        {esc_name, {{"last_fetch_time", "2024\r05"}, {"last_bundle_type", "full\x07"},
                    {"error", "bad\x1b]0;title\x07 \xc2\x9b" "31m end"}}},
    };
    const auto lines = lines_of(format_status_report(repos, {esc_name}));
    ASSERT_EQ(lines.size(), 7u);
    // Escaping comes before measuring: the name is 9 columns wide once escaped, the time 10 and
    // the bundle type 8, and each is padded from there. The error is cut at 27 columns of escaped
    // text, just after the 3.
    EXPECT_EQ(lines[3], "a\\x1b[2Jb" + std::string(25 - 9, ' ') + " 2024\\x0d05" + std::string(22 - 10, ' ') +
                            " X          full\\x07" + std::string(15 - 8, ' ') +
                            " bad\\x1b]0;title\\x07 \\u009b3...");
    EXPECT_EQ(lines[5], "미 push repo: a\\x1b[2Jb");
    // This looks for ASCII controls only. The unsigned char matters: where char is signed, the
    // bytes of Hangul would be negative and count as below 0x20.
    for (const auto& line : lines)
        for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << line;

    // A NUL inside a name is shown too, not cut off.
    const auto with_nul = format_status_report(ordered_json{{std::string("x\0y", 3), ordered_json::object()}}, {});
    EXPECT_NE(with_nul.find("x\\x00y"), std::string::npos) << with_nul;
}

TEST(StatusReport, WaitingListKeepsTheGivenOrder) {
    const ordered_json repos = {{"a", ordered_json::object()}, {"b", ordered_json::object()}};
    // "zz" has no record and is listed all the same: the names are printed as given, not looked up
    // in the table.
    const auto lines = lines_of(format_status_report(repos, {"b", "zz", "a"}));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "미 push repo: b, zz, a");
    EXPECT_EQ(lines[7], "");
}

}  // namespace

TEST(StatusReport, DivergedRefsFollowTheTableWithWhatWasDoneAndTheirControlsEscaped) {
    const ordered_json repos = ordered_json::parse(R"({
        "b": {"diverged": [{"ref": "refs/heads/main", "commit": "0123456789abcdef", "action": "kept",
                            "kept_as": "refs/heads/tidelane-kept/main/20240501_093000"},
                           {"ref": "refs/tags/v1\u001b[2J", "commit": "fedcba9876543210", "action": "left"}]},
        "a": {"diverged": [{"ref": "refs/heads/dev", "commit": "abc", "action": "skipped"}], "pushed": false}})");
    const auto lines = lines_of(format_status_report(repos, {"a"}));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "폐쇄망에서 갈라진 ref (보존 브랜치나 운영자의 결정을 기다림):");
    EXPECT_EQ(lines[9], "  a: refs/heads/dev (건너뜀: abc)");
    // Repositories come in name order, and the entries of one repository in the order of its
    // record. Commits are cut to 12 characters, so the short "abc" stays whole. A kept ref names
    // the branch it was kept as, while the others say what was done.
    EXPECT_EQ(lines[10], "  b: refs/heads/main → refs/heads/tidelane-kept/main/20240501_093000 (0123456789ab)");
    EXPECT_EQ(lines[11], "  b: refs/tags/v1\\x1b[2J (그대로 둠: fedcba987654)");
}

TEST(StatusReport, RepositoriesWhoseLfsContentsStayBehindAreNamedAfterTheTable) {
    const ordered_json repos = ordered_json::parse(R"({"media\u001b": {"lfs": true}, "app": {"lfs": false},
                                                       "docs": {"lfs": "yes"}, "assets": {"lfs": true}})");
    const auto lines = lines_of(format_status_report(repos, {}));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[7], "");
    // Only a true lfs counts: the text "yes" of docs does not. Names are sorted and escaped as in
    // the table.
    EXPECT_EQ(lines[8], "Git LFS를 쓰는 repo (포인터 파일만 옮겨지고 LFS 파일 내용은 옮겨지지 않습니다): assets, media\\x1b");
}

TEST(StatusReport, JsonHasTheSameKeysForEveryRecordAndNullForWhatIsNoText) {
    using json = nlohmann::ordered_json;
    // No records give an empty list, not the sentence of the console report, so the output can
    // still be parsed.
    EXPECT_EQ(tidelane::format_status_json(json::object(), {}), "[]\n");
    // Mixes usable values with ones of the wrong type. Numbers where text belongs, an empty bundle
    // name and seconds given as text become null. Of a's diverged entries, the bare 7 and the one
    // without a ref are left out.
    const json repos = json::parse(R"({
        "b": {"last_fetch_time": 12, "pushed": "yes", "error": 5, "last_bundle_file": ""},
        "a": {"last_fetch_time": "2024-05-01T09:30:00", "last_bundle_file": "a_1.bundle", "last_bundle_type": "full",
              "pushed": false, "push_time": null, "error": "망함", "last_fetch_seconds": 1.25, "last_push_seconds": "2", "lfs": true,
              "diverged": [{"ref": "refs/heads/main", "commit": "c0ffee", "action": "skipped"}, 7, {"commit": "x"},
                           {"ref": "refs/heads/dev", "commit": "beef", "action": "kept",
                            "kept_as": "refs/heads/tidelane-kept/dev/20240501_093000"}]}})");
    // Parsing the output back makes the comparison ignore blanks and line breaks. ordered_json
    // still compares members in sequence, so the order of the keys is checked too. The list passed
    // in decides pending: true for a, false for b.
    const json out = json::parse(tidelane::format_status_json(repos, {"a"}));
    const json expected = json::parse(R"([
        {"name": "a", "last_fetch_time": "2024-05-01T09:30:00", "last_bundle_file": "a_1.bundle",
         "last_bundle_type": "full", "pushed": false, "push_time": null, "pending": true, "error": "망함",
         "diverged": [{"ref": "refs/heads/main", "commit": "c0ffee", "action": "skipped", "kept_as": null},
                      {"ref": "refs/heads/dev", "commit": "beef", "action": "kept",
                       "kept_as": "refs/heads/tidelane-kept/dev/20240501_093000"}],
         "last_fetch_seconds": 1.25, "last_push_seconds": null, "lfs": true},
        {"name": "b", "last_fetch_time": null, "last_bundle_file": null, "last_bundle_type": null,
         "pushed": true, "push_time": null, "pending": false, "error": null, "diverged": [],
         "last_fetch_seconds": null, "last_push_seconds": null, "lfs": false}])");
    EXPECT_EQ(out, expected);
}
