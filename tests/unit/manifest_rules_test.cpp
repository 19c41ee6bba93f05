// What the two sides' calls do to a record, the backup copy, and the load and save paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "manifest_test_support.h"
#include "test_util.h"
#include "transfer/manifest.h"
#include "util/json_writer.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using tidelane::ManifestManager;
using tidelane::RefMap;
using testutil::TempDir;
using tidelane::util::json_text;

// This time has the full shape is_fresh_time accepts, so only the explicit comparison with it
// tells a time left untouched from one written by the call.
const std::string kOld = "2020-01-02T03:04:05.123456";
// Forty characters, the length of a SHA-1 id in hex. The parentheses matter: with braces the two
// values would be taken as a list of characters and give a two-character string.
const std::string kId(40, 'c');

// Only the shape and the difference from kOld are checked, not the distance from the clock, so a
// slow run cannot fail here. The fraction is optional: both "...:05" and "...:05.123456" match.
// The is_string() test comes first because get<std::string>() throws on a null, which an unset
// push_time holds.
bool is_fresh_time(const Json& value) {
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)");
    return value.is_string() && value != kOld && std::regex_match(value.get<std::string>(), form);
}

// Compares a written record with the expected one: same members in the same order, where "<now>"
// stands for a time written by this call.
void expect_record(const Json& actual, const Json& expected, const std::string& label) {
    // A failed ASSERT leaves only this helper, not the calling test, so the remaining cases of a
    // table still run.
    ASSERT_TRUE(actual.is_object()) << label;
    std::vector<std::string> actual_names, expected_names;
    for (const auto& [name, value] : actual.items()) actual_names.push_back(name);
    for (const auto& [name, value] : expected.items()) expected_names.push_back(name);
    // The names are compared as lists because ordered_json keeps members in insertion order. A
    // member that is missing, extra or moved fails here, even if its value is right.
    EXPECT_EQ(actual_names, expected_names) << label;
    for (const auto& [name, value] : expected.items()) {
        // A missing member was already reported by the name lists. Reading it would be undefined,
        // since operator[] on a const object requires the key to exist.
        if (!actual.contains(name)) continue;
        if (value == "<now>") {
            EXPECT_TRUE(is_fresh_time(actual[name])) << label << ": " << name << " " << actual[name];
        } else {
            EXPECT_EQ(actual[name], value) << label << ": " << name;
        }
    }
}

// Places the record between two neighbours, so that a caller can tell whether an update kept it in
// place, moved it or appended it. A null record is left out altogether, which stands for a
// repository not yet known.
Json doc_with(const std::string& name, const Json& record) {
    Json doc = {{"version", 1}, {"repos", Json::object()}};
    doc["repos"]["first"] = Json({{"pushed", true}});
    if (!record.is_null()) doc["repos"][name] = record;
    doc["repos"]["last"] = Json({{"pushed", true}});
    return doc;
}

// Each row starts from its own file and store, makes one call, and compares the record in the
// file, the record in memory and the order of all records. With kAtOnce the result is expected in
// the file as soon as the call returns.
TEST(ManifestRules, EveryCallOfBothSidesChangesTheRecordAsTabled) {
    // Both times are equal and "note" is a member none of the calls sets. It shows which calls
    // rebuild a record and which edit it: after update_repo_fetch it is gone, after a push,
    // record_fetch_failure or clear_fetch_error it is still there.
    const Json pushed_record = Json::parse(R"({"last_fetch_time": "2020-01-02T03:04:05.123456",
        "last_bundle_file": "r_old.bundle", "last_bundle_type": "full", "refs": {"refs/heads/main": "1111"},
        "pushed": true, "push_time": "2020-01-02T03:04:05.123456", "error": "old failure", "note": "x"})");
    Json waiting_record = pushed_record;
    waiting_record["pushed"] = false;
    waiting_record["push_time"] = nullptr;
    // Differs from pushed_record only in a fetch time later than the push time. That decides whose
    // error it is: clear_fetch_error must null the error here, but must leave pushed_record, where
    // the times are equal, wholly unchanged.
    Json fetch_failed_record = pushed_record;
    fetch_failed_record["last_fetch_time"] = "2020-01-03T00:00:00";
    Json carried_and_now = pushed_record;  // what a fetch that failed or found nothing keeps
    carried_and_now["last_fetch_time"] = "<now>";
    const Json new_refs = {{"refs/heads/main", kId}, {"refs/tags/t", kId}};
    const RefMap refs = {{"refs/heads/main", kId}, {"refs/tags/t", kId}};

    struct Case {
        const char* label;
        Json initial;  // null: no record
        std::function<void(ManifestManager&)> call;
        Json expected;
    };
    // A fetch with a bundle sets pushed to false but keeps the old push_time. A failed
    // update_repo_fetch empties the bundle fields and refs yet leaves pushed true, as nothing new
    // waits. For a push, any error text counts as failure, even an empty one: std::string() gives
    // pushed false and error "", while no argument gives true and null. Members absent before a
    // push are appended at the end.
    const std::vector<Case> cases = {
        {"fetch with a bundle, new record", nullptr,
         [&](ManifestManager& m) { m.update_repo_fetch("r", "r_new.bundle", "full", refs); },
         {{"last_fetch_time", "<now>"}, {"last_bundle_file", "r_new.bundle"}, {"last_bundle_type", "full"},
          {"refs", new_refs}, {"pushed", false}, {"push_time", nullptr}, {"error", nullptr}}},
        {"fetch with a bundle on a pushed record", pushed_record,
         [&](ManifestManager& m) { m.update_repo_fetch("r", "r_new.bundle", "incremental", refs); },
         {{"last_fetch_time", "<now>"}, {"last_bundle_file", "r_new.bundle"}, {"last_bundle_type", "incremental"},
          {"refs", new_refs}, {"pushed", false}, {"push_time", kOld}, {"error", nullptr}}},
        {"failed fetch on a pushed record", pushed_record,
         [&](ManifestManager& m) { m.update_repo_fetch("r", "", "", RefMap{}, std::string("망함")); },
         {{"last_fetch_time", "<now>"}, {"last_bundle_file", ""}, {"last_bundle_type", ""}, {"refs", Json::object()},
          {"pushed", true}, {"push_time", kOld}, {"error", "망함"}}},
        {"failed first fetch", nullptr,
         [&](ManifestManager& m) { m.update_repo_fetch("r", "", "", RefMap{}, std::string("e")); },
         {{"last_fetch_time", "<now>"}, {"last_bundle_file", ""}, {"last_bundle_type", ""}, {"refs", Json::object()},
          {"pushed", false}, {"push_time", nullptr}, {"error", "e"}}},
        {"fetch failure keeps what was carried", pushed_record,
         [&](ManifestManager& m) { m.record_fetch_failure("r", "망함"); },
         [&] { Json r = carried_and_now; r["error"] = "망함"; return r; }()},
        {"fetch failure of a first fetch", nullptr, [&](ManifestManager& m) { m.record_fetch_failure("r", "e"); },
         {{"last_fetch_time", "<now>"}, {"last_bundle_file", ""}, {"last_bundle_type", ""}, {"refs", Json::object()},
          {"pushed", false}, {"push_time", nullptr}, {"error", "e"}}},
        {"nothing new after a failed fetch clears its error", fetch_failed_record,
         [&](ManifestManager& m) { m.clear_fetch_error("r"); },
         [&] { Json r = carried_and_now; r["error"] = nullptr; return r; }()},
        {"nothing new leaves the push side's error", pushed_record,
         [&](ManifestManager& m) { m.clear_fetch_error("r"); }, pushed_record},
        {"push without error", waiting_record, [&](ManifestManager& m) { m.update_repo_push("r"); },
         {{"last_fetch_time", kOld}, {"last_bundle_file", "r_old.bundle"}, {"last_bundle_type", "full"},
          {"refs", {{"refs/heads/main", "1111"}}}, {"pushed", true}, {"push_time", "<now>"}, {"error", nullptr},
          {"note", "x"}}},
        {"push with error", pushed_record, [&](ManifestManager& m) { m.update_repo_push("r", std::string("푸시 실패")); },
         {{"last_fetch_time", kOld}, {"last_bundle_file", "r_old.bundle"}, {"last_bundle_type", "full"},
          {"refs", {{"refs/heads/main", "1111"}}}, {"pushed", false}, {"push_time", "<now>"}, {"error", "푸시 실패"},
          {"note", "x"}}},
        {"push with an empty error text", pushed_record, [&](ManifestManager& m) { m.update_repo_push("r", std::string()); },
         {{"last_fetch_time", kOld}, {"last_bundle_file", "r_old.bundle"}, {"last_bundle_type", "full"},
          {"refs", {{"refs/heads/main", "1111"}}}, {"pushed", false}, {"push_time", "<now>"}, {"error", ""},
          {"note", "x"}}},
        {"push on a record without its push members", Json({{"last_bundle_file", "b"}, {"note", 1}}),
         [&](ManifestManager& m) { m.update_repo_push("r"); },
         {{"last_bundle_file", "b"}, {"note", 1}, {"pushed", true}, {"push_time", "<now>"}, {"error", nullptr}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testutil::write_file(dir / "manifest.json", doc_with("r", c.initial).dump(2));
        ManifestManager store(dir.path(), manifest_test::kAtOnce);
        c.call(store);
        const Json doc = manifest_test::read_doc(dir / "manifest.json");
        // Since doc is const, each row must leave a record named "r" in the file; looking up an
        // absent key here would be undefined.
        expect_record(doc["repos"]["r"], c.expected, c.label);
        // The file and the in-memory document agree, and records keep their places.
        EXPECT_EQ(json_text(*store.get_repo_state("r")), json_text(doc["repos"]["r"])) << c.label;
        std::vector<std::string> order;
        for (const auto& [name, value] : doc["repos"].items()) order.push_back(name);
        // A new record goes to the end, giving first, last, r. An existing one keeps its middle
        // place, giving first, r, last.
        const std::vector<std::string> expected_order =
            c.initial.is_null() ? std::vector<std::string>{"first", "last", "r"}
                                : std::vector<std::string>{"first", "r", "last"};
        EXPECT_EQ(order, expected_order) << c.label;
    }
}

// A push may only change a record that exists. Three ways of having none are tried: a name that is
// absent, an empty object and an array. In each the call returns quietly, without a save and
// without creating a record.
TEST(ManifestRules, PushForAnUnknownRepositoryWritesNothing) {
    TempDir dir;
    const std::string text = doc_with("r", Json({{"pushed", false}, {"last_bundle_file", "x"}})).dump(2);
    testutil::write_file(dir / "manifest.json", text);
    testutil::write_file(dir / "manifest.json.bak", "earlier");
    struct stat before {};
    ASSERT_EQ(stat((dir / "manifest.json").c_str(), &before), 0);
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    store.update_repo_push("missing");
    store.update_repo_push("missing", std::string("e"));
    // An empty object and a record that is no object count as no record either.
    testutil::write_file(dir / "manifest.json", R"({"repos": {"empty": {}, "odd": [1]}})");
    ManifestManager odd(dir.path(), manifest_test::kAtOnce);
    odd.update_repo_push("empty");
    odd.update_repo_push("odd");
    // The exact text is compared because a save would lay the document out over indented lines.
    // Even a rewrite with equal content would therefore show.
    EXPECT_EQ(testutil::read_file(dir / "manifest.json"), R"({"repos": {"empty": {}, "odd": [1]}})");
    // Each save replaces the backup with the previous file, so this text surviving shows that
    // neither store saved.
    EXPECT_EQ(testutil::read_file(dir / "manifest.json.bak"), "earlier");
    EXPECT_EQ(store.get_repo_state("missing"), nullptr);
    EXPECT_EQ(odd.get_repo_state("empty"), nullptr);
    EXPECT_EQ(odd.get_repo_state("odd"), nullptr);
}

// The mark has two forms in the file, true or absent. Setting it to false removes the member,
// which gives the same reading as a record that never had one.
TEST(ManifestRules, TheLfsMarkStandsUntilAFetchFindsNoLfsAndARecordWithoutItReadsAsNone) {
    TempDir dir;
    testutil::write_file(dir / "manifest.json", R"({"version": 1, "repos": {"old": {"pushed": true}}})");
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    EXPECT_FALSE(tidelane::uses_lfs(store.get_repo_state("old").get()));
    store.record_lfs("missing", true);  // no record to mark
    EXPECT_EQ(store.get_repo_state("missing"), nullptr);
    store.update_repo_fetch("r", "r_1.bundle", "full", RefMap{{"refs/heads/main", "1"}});
    // Needs the fetch above: record_lfs marks an existing record and does not create one, as the
    // call for "missing" shows.
    store.record_lfs("r", true);
    EXPECT_EQ(manifest_test::read_doc(dir / "manifest.json")["repos"]["r"]["lfs"], true);
    store.record_fetch_failure("r", "boom");  // a failure keeps what the record knew
    EXPECT_TRUE(tidelane::uses_lfs(store.get_repo_state("r").get()));
    store.record_lfs("r", false);
    EXPECT_FALSE(manifest_test::read_doc(dir / "manifest.json")["repos"]["r"].contains("lfs"));
}

TEST(ManifestRules, OrderingRecordsMovesOnlyTheNamedOnesWithinTheirPlaces) {
    TempDir dir;
    testutil::write_file(dir / "manifest.json",
                         R"({"version": 1, "repos": {"c": {"n": 1}, "other": {"n": 2}, "a": {"n": 3}, "b": {"n": 4}}})");
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    // The named records that exist hold places 0, 2 and 3. These places are refilled in the order
    // given, with a, b and c, while "other" stays at place 1. "gone" has no record and takes no
    // place.
    store.order_records({"a", "b", "gone", "c"});
    const auto keys_of = [](const Json& repos) {
        std::vector<std::string> keys;
        // The number is joined to the key so that a record parted from its name would show. "a"
        // must still carry 3 after it moves to the front.
        for (auto it = repos.begin(); it != repos.end(); ++it) keys.push_back(it.key() + "=" + it->at("n").dump());
        return keys;
    };
    const std::vector<std::string> expected{"a=3", "other=2", "b=4", "c=1"};
    EXPECT_EQ(keys_of(store.get_all_repos()), expected);
    EXPECT_EQ(keys_of(Json::parse(testutil::read_file(dir / "manifest.json"))["repos"]), expected);
    const std::string written = testutil::read_file(dir / "manifest.json");
    store.order_records({"a", "b", "c"});  // already so: nothing is written
    EXPECT_EQ(testutil::read_file(dir / "manifest.json"), written);
}

TEST(ManifestRules, ReadersAnswerFromTheLoadedDocument) {
    TempDir dir;
    ManifestManager none(dir.path(), manifest_test::kAtOnce);
    EXPECT_TRUE(none.get_all_repos().is_object());
    EXPECT_TRUE(none.get_all_repos().empty());
    EXPECT_TRUE(none.get_unpushed_repos().empty());
    // Not even the lock file may appear, so a command that only reads can run on a folder without
    // leaving traces.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "constructing a store writes nothing";

    // Each record differs in one respect that decides whether it waits for a push: a usable
    // bundle, an empty bundle name, no pushed member, already pushed, null refs, and a record that
    // is no object.
    testutil::write_file(dir / "manifest.json", R"({"version": 1, "repos": {
        "zeta": {"pushed": false, "last_bundle_file": "z.bundle", "refs": {"refs/heads/a": "1", "refs/heads/b": 2}},
        "alpha": {"pushed": false, "last_bundle_file": ""},
        "beta": {"last_bundle_file": "b.bundle"},
        "gamma": {"pushed": true, "last_bundle_file": "g.bundle"},
        "delta": {"pushed": false, "last_bundle_file": "d.bundle", "refs": null},
        "odd": "text"}})");
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    // Waiting needs both a false pushed and a bundle name. "alpha" fails on its empty name, and
    // "beta" because an absent pushed does not count as false. The order is that of the file, not
    // alphabetical.
    EXPECT_EQ(store.get_unpushed_repos(), (std::vector<std::string>{"zeta", "delta"}));
    std::vector<std::string> all;
    // Kept in a variable because items() only refers to the document, which has to outlive the
    // loop.
    const auto repos = store.get_all_repos();
    for (const auto& [name, record] : repos.items()) all.push_back(name);
    EXPECT_EQ(all, (std::vector<std::string>{"zeta", "alpha", "beta", "gamma", "delta", "odd"}));
    // The ref "refs/heads/b" has the number 2 as its value and is dropped; only text values make
    // it into the map.
    EXPECT_EQ(tidelane::refs_of(store.get_repo_state("zeta").get()), (RefMap{{"refs/heads/a", "1"}}));
    EXPECT_TRUE(tidelane::refs_of(store.get_repo_state("delta").get()).empty());
    // An unknown name gives a null pointer, and refs_of answers that with an empty map, so callers
    // need no check of their own.
    EXPECT_TRUE(tidelane::refs_of(store.get_repo_state("nothing").get()).empty());
    EXPECT_EQ(store.get_repo_state("odd"), nullptr);
}

// The first save has nothing to back up. Each later one must leave the previous file in the backup
// with its text, times and permission bits, and give the new file the same bits.
TEST(ManifestRules, FirstUpdateCreatesTheFileAndEverySaveBacksUpThePreviousOne) {
    TempDir dir;
    const fs::path file = dir / "manifest.json";
    const fs::path bak = dir / "manifest.json.bak";
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    store.update_repo_fetch("a", "a1.bundle", "full", RefMap{{"refs/heads/main", kId}});
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_EQ(testutil::read_file(file).rfind("{\n  \"version\"", 0), 0u);
    EXPECT_EQ(testutil::read_file(file).back(), '}');

    for (int round = 0; round < 3; ++round) {
        const std::string previous = testutil::read_file(file);
        // A distinct past time stamp and mode on each previous file, to see them carried over.
        const timespec times[2] = {{1'500'000'000 + round, 111}, {1'600'000'000 + round, 222'000}};
        // The first entry is the access time, the second the modification time. They are set after
        // the file was read above, because reading can move the access time.
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        // The rounds use 0604, 0640 and 0604. Neighbouring rounds differ, so bits left over from
        // an earlier round cannot pass for the current ones.
        const mode_t mode = round % 2 ? 0640 : 0604;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);

        // Round 0 writes a2.bundle, round 1 pushes and round 2 writes a4.bundle. Both kinds of
        // update go through the backup, and each changes the text, which the last check of the
        // round depends on.
        if (round == 1) store.update_repo_push("a");
        else store.update_repo_fetch("a", "a" + std::to_string(round + 2) + ".bundle", "incremental", RefMap{});

        struct stat b {}, f {};
        // Both stat calls come before the backup is read below, since that read could change the
        // access time being checked.
        ASSERT_EQ(stat(bak.c_str(), &b), 0);
        ASSERT_EQ(stat(file.c_str(), &f), 0);
        EXPECT_EQ(testutil::read_file(bak), previous) << round;
        EXPECT_EQ(b.st_mtim.tv_sec, times[1].tv_sec) << round;
        EXPECT_EQ(b.st_mtim.tv_nsec, times[1].tv_nsec) << round;
        EXPECT_EQ(b.st_atim.tv_sec, times[0].tv_sec) << round;
        EXPECT_EQ(b.st_mode & 07777, mode) << round;
        EXPECT_EQ(f.st_mode & 07777, mode) << "the new file keeps the permission bits, round " << round;
        EXPECT_NE(testutil::read_file(file), previous) << round;
    }
    // Nothing but the manifest, its backup and the lock file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // A directory iterator gives entries in no particular order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "manifest.json.bak", "manifest.json.lock"}));
}

TEST(ManifestRules, BrokenFileWarnsStartsEmptyAndIsReplacedKeepingTheTextInTheBackup) {
    // The byte-order mark is a case of its own because nlohmann's parser skips a leading one. The
    // store must still treat such a file as broken. "[1, 2, 3]" is valid JSON and fails only for
    // not being an object.
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "{\"version\": 1, \"repos\": {"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1, \"repos\": {}}"},
        {"invalid UTF-8", "{\"version\": 1, \"repos\": {\"a\xff\": {}}}"},
        {"top level not an object", "[1, 2, 3]"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testutil::write_file(dir / "manifest.json", c.text);
        manifest_test::LogCapture log;
        ManifestManager store(dir.path(), manifest_test::kAtOnce);
        EXPECT_EQ(log.count("warning tidelane.manifest: manifest 로드 실패, 초기화합니다: "), 1) << c.label << log.text();
        EXPECT_TRUE(store.get_all_repos().empty()) << c.label;
        EXPECT_EQ(testutil::read_file(dir / "manifest.json"), c.text) << "loading leaves the file alone";

        // This save meets the same broken text again when it merges with the file. The count must
        // stay at one, so the user is warned once per store and not at every write.
        store.update_repo_fetch("a", "a.bundle", "full", RefMap{});
        EXPECT_EQ(log.count("warning tidelane.manifest: manifest 로드 실패, 초기화합니다: "), 1)
            << c.label << ": the write that replaces the file warns no more" << log.text();
        // The backup is now the one place that still holds the unreadable text, so a user can
        // recover it by hand.
        EXPECT_EQ(testutil::read_file(dir / "manifest.json.bak"), c.text) << c.label;
        const Json doc = manifest_test::read_doc(dir / "manifest.json");
        EXPECT_EQ(doc["version"], 1) << c.label;
        EXPECT_EQ(doc["repos"].size(), 1u) << c.label;
    }
}

TEST(ManifestRules, LogsTheSaveAndALockThatIsRefused) {
    TempDir dir;
    const std::string saved = "debug tidelane.manifest: manifest 저장 완료: " + (dir / "manifest.json").string();
    const std::string refused = "debug tidelane.manifest: 파일 잠금 실패 (Unix), 잠금 없이 진행합니다.";
    {
        // Declared before the store and so destroyed after it, which lets it also catch what the
        // store logs on its way out.
        manifest_test::LogCapture log;
        ManifestManager store(dir.path(), manifest_test::kAtOnce);
        store.update_repo_fetch("a", "a.bundle", "full", RefMap{});
        EXPECT_EQ(log.count(saved), 1) << log.text();
        EXPECT_EQ(log.count(refused), 0) << log.text();
    }
    {
        manifest_test::LogCapture info(spdlog::level::info);
        ManifestManager store(dir.path(), manifest_test::kAtOnce);
        store.update_repo_push("a");
        EXPECT_EQ(info.text(), "") << "debug lines stay out at INFO";
    }
    // Another holder of the lock: loading and updating go on without it, and say so.
    const int holder = open((dir / "manifest.json.lock").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // flock ties a lock to the open file, not to the process. This descriptor therefore blocks the
    // store's own one although both belong to the same test.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    {
        manifest_test::LogCapture log;
        ManifestManager store(dir.path(), manifest_test::kAtOnce);
        store.update_repo_push("a", std::string("e"));
        // One refusal comes from loading in the constructor and one from the update's save.
        EXPECT_EQ(log.count(refused), 2) << log.text();
        EXPECT_EQ(log.count(saved), 1) << log.text();
        EXPECT_EQ(manifest_test::read_doc(dir / "manifest.json")["repos"]["a"]["error"], "e");
    }
    close(holder);
}

// Each update is applied to what the file holds now, not to what the store loaded at its start.
// Writing back the loaded document would lose the other store's work.
TEST(ManifestRules, UpdatesMergeIntoWhatAnotherStoreWroteMeanwhile) {
    TempDir dir;
    ManifestManager setup(dir.path(), manifest_test::kAtOnce);
    setup.update_repo_fetch("shared", "s1.bundle", "full", RefMap{{"refs/heads/main", "1"}});
    setup.update_repo_fetch("other", "o1.bundle", "full", RefMap{});

    ManifestManager pusher(dir.path(), manifest_test::kAtOnce);   // reads s1, not yet pushed
    // Loaded before the push of "other", so its memory still has that record as not pushed when it
    // saves "shared".
    ManifestManager fetcher(dir.path(), manifest_test::kAtOnce);
    pusher.update_repo_push("other");
    fetcher.update_repo_fetch("shared", "s2.bundle", "incremental", RefMap{{"refs/heads/main", "2"}});
    // The push run handled s1 only: the newer s2 must stay waiting, its push time recorded.
    pusher.update_repo_push("shared");

    const Json doc = manifest_test::read_doc(dir / "manifest.json");
    EXPECT_EQ(doc["repos"]["other"]["pushed"], true) << "the fetcher's save kept the push of 'other'";
    EXPECT_EQ(doc["repos"]["shared"]["last_bundle_file"], "s2.bundle");
    // The pusher loaded s1.bundle but the file now names s2.bundle. Marking it pushed would make
    // get_unpushed_repos skip a bundle nobody has pushed.
    EXPECT_EQ(doc["repos"]["shared"]["pushed"], false);
    EXPECT_TRUE(is_fresh_time(doc["repos"]["shared"]["push_time"]));
    EXPECT_EQ(doc["repos"]["shared"]["error"], nullptr);
    EXPECT_EQ(json_text(pusher.get_all_repos()), json_text(doc["repos"])) << "the in-memory document is the fresh one";

    // Once the push side has read s2, its push marks it pushed.
    ManifestManager next_pusher(dir.path(), manifest_test::kAtOnce);
    next_pusher.update_repo_push("shared");
    EXPECT_EQ(manifest_test::read_doc(dir / "manifest.json")["repos"]["shared"]["pushed"], true);
}

TEST(ManifestRules, FailedSaveReachesTheCallerAndKeepsTheUpdateInMemory) {
    TempDir dir;
    // A folder where the backup should be: the file can be read, but not backed up.
    const std::string before = R"({"version": 1, "repos": {}})";
    testutil::write_file(dir / "manifest.json", before);
    // The folder is not empty, so it can neither be replaced by a file nor removed as an empty
    // folder. The backup step fails without relying on permissions, which would not stop a root
    // user.
    fs::create_directories(dir / "manifest.json.bak" / "occupied");
    manifest_test::LogCapture log;
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    try {
        store.update_repo_fetch("a", "a.bundle", "full", RefMap{});
        ADD_FAILURE() << "the save did not fail";
    } catch (const std::runtime_error& e) {
        // Only the start of the message is compared, up to the bracket, because the reason that
        // follows comes from the system.
        EXPECT_EQ(std::string(e.what()).rfind("manifest를 저장하지 못했습니다: " + (dir / "manifest.json").string() + " (", 0), 0u)
            << e.what();
    }
    // The caller can learn which updates are missing from the file, while readers go on answering
    // from memory.
    EXPECT_EQ(store.unsaved_repos(), std::vector<std::string>{"a"});
    ASSERT_NE(store.get_repo_state("a"), nullptr);
    EXPECT_EQ((*store.get_repo_state("a"))["last_bundle_file"], "a.bundle");
    EXPECT_EQ(log.count("manifest 저장 완료"), 0);
    EXPECT_EQ(testutil::read_file(dir / "manifest.json"), before);
}

// A run's updates reach the file together: once the delay has passed since the last write, at
// flush, and when the store goes; another store's write meanwhile is merged, not overwritten.
TEST(ManifestRules, UpdatesAreWrittenTogetherAndMergedWithAnotherWriter) {
    testutil::TempDir dir;
    const fs::path file = dir / "manifest.json";
    const auto repos_on_file = [&] {
        std::vector<std::string> names;
        if (!fs::exists(file)) return names;
        const Json doc = manifest_test::read_doc(file);
        for (const auto& [name, record] : doc["repos"].items()) names.push_back(name);
        return names;
    };
    {
        // An hour is far longer than the test, so in this block only flush and the destructor can
        // write.
        ManifestManager store(dir.path(), std::chrono::hours(1));
        store.update_repo_fetch("a", "a.bundle", "full", RefMap{{"refs/heads/main", kId}});
        store.update_repo_fetch("b", "b.bundle", "full", RefMap{{"refs/heads/main", kId}});
        EXPECT_FALSE(fs::exists(file)) << "nothing written before the delay";
        EXPECT_EQ(tidelane::refs_of(store.get_repo_state("b").get()), (RefMap{{"refs/heads/main", kId}}));
        // Another process writes meanwhile.
        ManifestManager(dir.path(), manifest_test::kAtOnce).update_repo_fetch("other", "o.bundle", "full", RefMap{});
        store.flush();
        // "other" comes first because it was already in the file when flush merged into it; a and
        // b are then appended in the order they were made.
        EXPECT_EQ(repos_on_file(), (std::vector<std::string>{"other", "a", "b"}));
        store.update_repo_push("a");
        EXPECT_FALSE(manifest_test::read_doc(file)["repos"]["a"]["pushed"].get<bool>());
    }
    EXPECT_TRUE(manifest_test::read_doc(file)["repos"]["a"]["pushed"].get<bool>()) << "written when the store went";

    ManifestManager timed(dir.path(), std::chrono::milliseconds(300));
    timed.update_repo_fetch("c", "c.bundle", "full", RefMap{});
    EXPECT_EQ(repos_on_file().size(), 3u);
    // 350 ms exceeds the 300 ms delay, so the update of d is the one that writes, and it takes the
    // waiting c along.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    timed.update_repo_fetch("d", "d.bundle", "full", RefMap{});
    EXPECT_EQ(repos_on_file(), (std::vector<std::string>{"other", "a", "b", "c", "d"}));
}

}  // namespace
