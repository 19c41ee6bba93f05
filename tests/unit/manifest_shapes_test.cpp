// Whatever manifest.json holds, the store neither crashes nor throws from its readers, and the
// next update leaves a well-formed document.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "manifest_test_support.h"
#include "test_util.h"
#include "transfer/manifest.h"

namespace {

using Json = nlohmann::ordered_json;
using tidelane::ManifestManager;
using tidelane::RefMap;

// A true in warns means the text must be refused at load and replaced by an empty document; false
// means it must be accepted, odd as it is.
struct Case {
    std::string label;
    std::string text;
    std::optional<bool> warns;  // nothing: either is fine
};

// The record is pasted in as raw text, so it can be of any type or not valid JSON at all. The
// "owner" member is there to show that an accepted document keeps its unknown members.
std::string record_doc(const std::string& record) {
    return R"({"version": 1, "owner": "kept", "repos": {"a": )" + record + "}}";
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // The fixed seed yields the same bytes on each run and platform, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(random() & 0xFF));
    all.push_back({"binary garbage", garbage, true});
    all.push_back({"garbage after a brace", "{" + garbage, true});

    const std::string valid = record_doc(R"({"pushed": false, "last_bundle_file": "x.bundle", "refs": {"r": "1"}})");
    // The last cut drops just the final brace, the smallest damage a broken-off write can leave.
    for (std::size_t cut : {std::size_t{1}, valid.size() / 3, valid.size() / 2, valid.size() - 1})
        all.push_back({"cut at " + std::to_string(cut), valid.substr(0, cut), true});

    // A reader that calls itself once per level could run out of stack on this depth.
    all.push_back({"deep arrays", std::string(100000, '['), true});
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    all.push_back({"deep objects", deep_objects, true});
    // This is valid JSON, so only a depth limit can refuse it. With the two outer objects it
    // reaches 602 levels; the next case reaches 303 and must load.
    all.push_back({"closed nesting deeper than allowed inside a record",
                   record_doc(std::string(600, '[') + std::string(600, ']')), true});
    all.push_back({"nesting within bounds inside a record",
                   record_doc("{\"n\": " + std::string(300, '[') + std::string(300, ']') + "}"), false});

    for (const char* top : {"[]", "3", "\"text\"", "null", "true"}) all.push_back({std::string("top ") + top, top, true});
    // Here the top level is an object, so the load must not warn, although "repos" itself cannot
    // be used as it is.
    for (const char* repos : {"[]", "\"x\"", "5", "null", "true", "[{\"a\": {}}]"})
        all.push_back({std::string("repos ") + repos, std::string(R"({"version": 1, "repos": )") + repos + "}", false});
    for (const char* record : {"[]", "\"x\"", "5", "null", "{}", "[1, {\"pushed\": false}]"})
        all.push_back({std::string("record ") + record, record_doc(record), false});
    for (const char* record : {
             R"({"pushed": "no", "last_bundle_file": 5, "refs": [], "push_time": 5, "error": {}})",
             R"({"pushed": 0, "last_bundle_file": ["x"], "refs": "x", "last_fetch_time": []})",
             R"({"pushed": null, "last_bundle_file": true, "refs": {"r": 5, "s": null, "t": "ok"}})",
             R"({"pushed": {"x": 1}, "last_bundle_file": null, "refs": 5, "error": 3.5})",
             R"({"pushed": [], "last_bundle_file": {}, "refs": null, "push_time": {"a": []}})"})
        all.push_back({std::string("members ") + record, record_doc(record), false});
    // The last number does not fit in 64 bits, and the parser reads it as a floating-point value.
    for (const char* version : {"\"x\"", "null", "[]", "-1", "1.5", "123456789012345678901"})
        all.push_back({std::string("version ") + version, std::string(R"({"version": )") + version + R"(, "repos": {}})", false});

    all.push_back({"huge error text", record_doc(R"({"error": ")" + std::string(8 << 20, 'e') + "\"}"), false});
    all.push_back({"huge name", R"({"repos": {")" + std::string(1 << 20, 'n') + R"(": {"pushed": false}}})", false});
    all.push_back({"number beyond double", record_doc(R"({"error": 1e400})"), std::nullopt});
    all.push_back({"escaped NUL and lone surrogate", record_doc(R"({"error": "\u0000 \ud800"})"), std::nullopt});
    return all;
}

// Each text is loaded, read through all the readers and then updated twice. Whatever the start,
// the file must end up well formed, with the new record "b" in it.
TEST(ManifestShapes, NoDocumentCrashesTheStore) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        testutil::TempDir dir;
        testutil::write_file(dir / "manifest.json", c.text);
        manifest_test::LogCapture log(spdlog::level::info);
        // The optional lets the constructor run inside the ASSERT while the store lives on for the
        // rest of the round.
        std::optional<ManifestManager> store;
        ASSERT_NO_THROW(store.emplace(dir.path(), manifest_test::kAtOnce));
        const bool warned = log.count("manifest 로드 실패, 초기화합니다: ") == 1;
        // Tests whether an expectation was given, not whether it is true; the value itself is
        // compared inside.
        if (c.warns) {
            EXPECT_EQ(warned, *c.warns) << log.text();
        }

        EXPECT_NO_THROW({
            EXPECT_TRUE(store->get_all_repos().is_object());
            const Json repos = store->get_all_repos();
            for (const auto& [name, record] : repos.items()) {
                const auto state = store->get_repo_state(name);
                // Null is the proper answer for a record that is empty or no object, so only a
                // state that is returned has to be a filled object.
                if (state) {
                    EXPECT_TRUE(state->is_object() && !state->empty());
                }
                tidelane::refs_of(state.get());
            }
            store->get_unpushed_repos();
            tidelane::refs_of(store->get_repo_state("a").get());
        });
        EXPECT_NO_THROW(store->update_repo_push("a"));
        EXPECT_NO_THROW(store->update_repo_fetch("b", "b.bundle", "full", RefMap{{"refs/heads/main", "1"}}));

        Json doc;
        ASSERT_NO_THROW(doc = manifest_test::read_doc(dir / "manifest.json"));
        ASSERT_TRUE(doc["repos"].is_object());
        EXPECT_EQ(doc["repos"]["b"]["last_bundle_file"], "b.bundle");
        // "b" is new in every document and is appended, so it comes after any older record that
        // still waits.
        EXPECT_EQ(store->get_unpushed_repos().back(), "b");
        if (!warned && doc.contains("owner")) {
            EXPECT_EQ(doc["owner"], "kept");
        }
    }
}

TEST(ManifestShapes, OddMembersAreReadByTheirEmptyValueAndKept) {
    testutil::TempDir dir;
    testutil::write_file(dir / "manifest.json", R"({"repos": {
        "text-pushed": {"pushed": "no", "last_bundle_file": "x"},
        "zero-pushed": {"pushed": 0, "last_bundle_file": "x"},
        "number-file": {"pushed": false, "last_bundle_file": 5},
        "empty-list-file": {"pushed": false, "last_bundle_file": []},
        "null-pushed": {"pushed": null, "last_bundle_file": "x"}}, "version": "one"})");
    ManifestManager store(dir.path(), manifest_test::kAtOnce);
    // Odd values count by whether they are empty. The text "no" is not empty and reads as pushed,
    // while 0 and null read as not pushed. In the same way 5 passes as a bundle name and an empty
    // list does not.
    EXPECT_EQ(store.get_unpushed_repos(), (std::vector<std::string>{"zero-pushed", "number-file", "null-pushed"}));
    store.update_repo_push("text-pushed", std::string("e"));
    const Json doc = manifest_test::read_doc(dir / "manifest.json");
    // "repos" stood before "version" in the file, and saving must not rearrange them.
    EXPECT_EQ(doc.begin().key(), "repos");
    EXPECT_EQ(doc["version"], "one");
    EXPECT_EQ(doc["repos"]["text-pushed"]["pushed"], false);
    EXPECT_EQ(doc["repos"]["empty-list-file"]["last_bundle_file"], Json::array());
}

}  // namespace
