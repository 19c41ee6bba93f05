// The exact text of manifest.json, checked byte for byte and against Python's json module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "manifest_test_support.h"
#include "test_util.h"
#include "transfer/manifest.h"

namespace {

using tidelane::ManifestManager;
using tidelane::RefMap;
using testutil::TempDir;

const std::string kIdA(40, 'a');
const std::string kIdB(40, 'b');

// The text with every manifest time replaced by "<T>", and the times it held.
std::string without_times(const std::string& text) {
    // The quotes belong to the match, so a time inside a longer text is left alone. The fraction
    // is optional because a time on a whole second is written without one.
    static const std::regex time(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?")");
    return std::regex_replace(text, time, "\"<T>\"");
}

TEST(ManifestLayout, NewDocumentIsWrittenExactlyAsPythonWould) {
    TempDir dir;
    // The tests read the file right after an update without calling save, so the store must write
    // at once and not gather updates.
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    store.update_repo_fetch("alpha", "alpha_20250101_120000.bundle", "full",
                            RefMap{{"refs/heads/main", kIdA}, {"refs/tags/v1.0", kIdB}});
    // A failed fetch: no bundle, no refs, only an error. Its line break must come out as the
    // escape \n, while the Korean letters stay as plain UTF-8.
    store.update_repo_fetch("beta", "", "", RefMap{}, std::string("저장소 실패: 인증 오류\n두 번째 줄"));
    store.update_repo_push("alpha");

    const std::string text = testutil::read_file(dir / "manifest.json");
    // The push changes alpha's pushed, push_time and error where they stand, without moving them.
    // beta shows what a fetch alone leaves: pushed false and push_time null. The text ends at the
    // closing brace, with no newline after it.
    EXPECT_EQ(without_times(text),
              "{\n"
              "  \"version\": 1,\n"
              "  \"repos\": {\n"
              "    \"alpha\": {\n"
              "      \"last_fetch_time\": \"<T>\",\n"
              "      \"last_bundle_file\": \"alpha_20250101_120000.bundle\",\n"
              "      \"last_bundle_type\": \"full\",\n"
              "      \"refs\": {\n"
              "        \"refs/heads/main\": \"" + kIdA + "\",\n"
              "        \"refs/tags/v1.0\": \"" + kIdB + "\"\n"
              "      },\n"
              "      \"pushed\": true,\n"
              "      \"push_time\": \"<T>\",\n"
              "      \"error\": null\n"
              "    },\n"
              "    \"beta\": {\n"
              "      \"last_fetch_time\": \"<T>\",\n"
              "      \"last_bundle_file\": \"\",\n"
              "      \"last_bundle_type\": \"\",\n"
              "      \"refs\": {},\n"
              "      \"pushed\": false,\n"
              "      \"push_time\": null,\n"
              "      \"error\": \"저장소 실패: 인증 오류\\n두 번째 줄\"\n"
              "    }\n"
              "  }\n"
              "}");
    // Compared with the real times still in place, so their form is covered too.
    EXPECT_EQ(manifest_test::python_rewrite(dir / "manifest.json"), text);
}

TEST(ManifestLayout, ControlCharactersAndInvalidUtf8AreEscapedOrReplaced) {
    TempDir dir;
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    const std::string error = std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f \xe2\x80\xa8 \xf0\x9f\x98\x80 ") +
                              std::string(1, '\0') + "end";
    store.update_repo_fetch("r", "", "", RefMap{}, error);
    const std::string text = testutil::read_file(dir / "manifest.json");
    EXPECT_NE(text.find("\"error\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \xe2\x80\xa8 "
                        "\xf0\x9f\x98\x80 \\u0000end\""),
              std::string::npos)
        << text;
    EXPECT_EQ(manifest_test::python_rewrite(dir / "manifest.json"), text);

    // A text that is no valid UTF-8 is still written, with U+FFFD in place of the bad bytes.
    store.update_repo_fetch("bad", "", "", RefMap{}, std::string("broken \xc3\x28 text \xff"));
    const auto doc = manifest_test::read_doc(dir / "manifest.json");
    // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it. C3 alone is
    // replaced and the bracket survives; the stray FF at the end gets a replacement of its own.
    EXPECT_EQ(doc["repos"]["bad"]["error"], "broken \xef\xbf\xbd( text \xef\xbf\xbd");
    // Writing the bad text must not disturb the record stored before it.
    EXPECT_EQ(doc["repos"]["r"]["error"], error);
}

TEST(ManifestLayout, LoadedDocumentKeepsUnknownMembersOrderAndVersion) {
    TempDir dir;
    // Line endings are CRLF and the nested values sit on one line, yet the rewritten file must
    // have LF and two-space indentation throughout.
    const std::string original =
        "{\r\n"
        "  \"owner\": \"ops\",\r\n"
        "  \"version\": 7,\r\n"
        "  \"repos\": {\r\n"
        "    \"kept\": {\"note\": \"hand-made\", \"pushed\": false, \"last_bundle_file\": \"k.bundle\","
        " \"nested\": {\"deep\": [1, 2.5, true, null, {}, []]}},\r\n"
        "    \"replaced\": {\"note\": \"dropped\", \"pushed\": true, \"push_time\": \"2024-05-06T07:08:09\"}\r\n"
        "  },\r\n"
        "  \"tail\": {\"x\": -3}\r\n"
        "}";
    testutil::write_file(dir / "manifest.json", original);
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    // A push edits the loaded record: note and nested stay, pushed keeps its place and remains
    // false because of the error, and the missing push_time and error are added at the end.
    store.update_repo_push("kept", std::string("오류"));
    // A fetch replaces the record instead: note disappears and the members take the standard
    // order, but pushed and push_time are carried over from the old one.
    store.update_repo_fetch("replaced", "", "", RefMap{}, std::string("e"));
    // A new repository goes last within repos, still ahead of the unknown member tail.
    store.update_repo_fetch("added", "a.bundle", "incremental", RefMap{{"refs/heads/x", kIdA}});

    const std::string text = testutil::read_file(dir / "manifest.json");
    EXPECT_EQ(without_times(text),
              "{\n"
              "  \"owner\": \"ops\",\n"
              "  \"version\": 7,\n"
              "  \"repos\": {\n"
              "    \"kept\": {\n"
              "      \"note\": \"hand-made\",\n"
              "      \"pushed\": false,\n"
              "      \"last_bundle_file\": \"k.bundle\",\n"
              "      \"nested\": {\n"
              "        \"deep\": [\n"
              "          1,\n"
              "          2.5,\n"
              "          true,\n"
              "          null,\n"
              "          {},\n"
              "          []\n"
              "        ]\n"
              "      },\n"
              "      \"push_time\": \"<T>\",\n"
              "      \"error\": \"오류\"\n"
              "    },\n"
              "    \"replaced\": {\n"
              "      \"last_fetch_time\": \"<T>\",\n"
              "      \"last_bundle_file\": \"\",\n"
              "      \"last_bundle_type\": \"\",\n"
              "      \"refs\": {},\n"
              "      \"pushed\": true,\n"
              "      \"push_time\": \"<T>\",\n"
              "      \"error\": \"e\"\n"
              "    },\n"
              "    \"added\": {\n"
              "      \"last_fetch_time\": \"<T>\",\n"
              "      \"last_bundle_file\": \"a.bundle\",\n"
              "      \"last_bundle_type\": \"incremental\",\n"
              "      \"refs\": {\n"
              "        \"refs/heads/x\": \"" + kIdA + "\"\n"
              "      },\n"
              "      \"pushed\": false,\n"
              "      \"push_time\": null,\n"
              "      \"error\": null\n"
              "    }\n"
              "  },\n"
              "  \"tail\": {\n"
              "    \"x\": -3\n"
              "  }\n"
              "}");
    EXPECT_EQ(manifest_test::python_rewrite(dir / "manifest.json"), text);
    // The carried-over push time is the one that was loaded, not a new one.
    EXPECT_NE(text.find("\"push_time\": \"2024-05-06T07:08:09\""), std::string::npos);
}

TEST(ManifestLayout, RefsOfEveryShapeAreReadAndWrittenBackExactly) {
    TempDir dir;
    // Many refs (read in several pieces), names that need escaping, a repeated name, values that
    // are no text, a nested object and an empty map.
    std::string many;
    RefMap many_refs;
    for (int i = 0; i < 3000; ++i) {
        // The value cycles through the letters a to f, so neighbouring refs differ and a value
        // attached to the wrong name would show.
        many_refs.emplace_back("refs/heads/topic-" + std::to_string(i), std::string(40, static_cast<char>('a' + i % 6)));
        // The JSON text is built from the pair just added, so the file and the expected list
        // cannot drift apart.
        many += (i ? ", " : "") + std::string("\"") + many_refs.back().first + "\": \"" + many_refs.back().second + "\"";
    }
    const std::string original = "{\"version\": 1, \"repos\": {"
                                 "\"many\": {\"refs\": {" + many + "}}, "
                                 "\"escaped\": {\"refs\": {\"refs/heads/\ud55c\\u0001\\\"q\": \"1\", \"refs/tags/\u00e9\": \"\\t2\"}}, "
                                 "\"repeated\": {\"refs\": {\"refs/heads/a\": \"1\", \"refs/heads/b\": \"2\", \"refs/heads/a\": \"3\"}}, "
                                 "\"mixed\": {\"refs\": {\"refs/heads/a\": \"1\", \"refs/heads/b\": 2, \"refs/heads/c\": {\"x\": []}}}, "
                                 "\"empty\": {\"refs\": {}}}}";
    testutil::write_file(dir / "manifest.json", original);
    ManifestManager store(dir.path(), manifest_test::kAtOnce);

    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("many").get()), many_refs);
    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("escaped").get()),
              (RefMap{{"refs/heads/\xed\x95\x9c\x01\"q", "1"}, {"refs/tags/\xc3\xa9", "\t2"}}));
    // RefMap is a sequence of pairs, so order counts in this comparison: refs/heads/a keeps its
    // first place but takes its last value, 3.
    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("repeated").get()), (RefMap{{"refs/heads/a", "3"}, {"refs/heads/b", "2"}}));
    // refs_of leaves out the number and the object, though both remain in the document and must
    // survive the save below.
    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("mixed").get()), (RefMap{{"refs/heads/a", "1"}}));
    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("empty").get()), RefMap{});

    store.save();
    // Nothing was updated, so the backup still has the content written above. Python's rewrite of
    // it must equal the saved file, which also covers the values refs_of passes over.
    EXPECT_EQ(testutil::read_file(dir / "manifest.json"), manifest_test::python_rewrite(dir / "manifest.json.bak"));
}

TEST(ManifestLayout, TimesCarryMicrosecondsOnlyWhenNotZero) {
    const char* old_tz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv pointed to; afterwards old_tz
    // serves only to tell whether the variable was set.
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new zone, so the expected texts hold whatever the machine's
    // own zone is.
    tzset();
    using namespace std::chrono;
    // Two seconds before midnight on a leap day: adding 2,120,000 microseconds crosses into 1
    // March at 00:00:00.12, written with six digits as .120000.
    const sys_seconds base = sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{58};
    struct Case {
        system_clock::duration offset;
        const char* text;
    } cases[] = {
        {microseconds{0}, "2024-02-29T23:59:58"},
        {microseconds{1}, "2024-02-29T23:59:58.000001"},
        {microseconds{999'999}, "2024-02-29T23:59:58.999999"},
        {nanoseconds{999}, "2024-02-29T23:59:58"},  // below a microsecond: cut, so no fraction
        {microseconds{2'120'000}, "2024-03-01T00:00:00.120000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tidelane::manifest_time_text(base + duration_cast<system_clock::duration>(c.offset)), c.text);
    }
    // A variable that was not set is removed again, as an empty TZ is not the same as none.
    // EXPECT_EQ does not end the test, so this runs after a mismatch too.
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
