// Which bundle files of a repository's folder are still to be carried, and in what order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "test_util.h"
#include "transfer/bundle_selection.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testutil::TempDir;
using testutil::write_file;

namespace {

// Keeps just the file names, so that expectations do not depend on where the temporary folder
// lies.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.filename().string());
    return names;
}

TEST(BundleSelection, FollowsTheRecordOfTheRepository) {
    const std::vector<std::string> all = {"core_1.bundle", "core_2.bundle", "core_3.bundle"};
    struct Row {
        const char* what;
        ordered_json record;  // null: no record at all
        std::vector<std::string> selected;
    };
    // When pushed is true, the files after the recorded last one are due: core_2 leaves core_3. If
    // that last file is gone or not given, nothing is due, since there is no place to go on from.
    // When pushed is false, null or absent, the recorded file alone is due again, and all files
    // are due if it cannot be found. Names are compared with their letter case.
    const std::vector<Row> rows = {
        {"no record", nullptr, all},
        {"empty record", ordered_json::object(), all},
        {"pushed, last is present", {{"pushed", true}, {"last_bundle_file", "core_2.bundle"}}, {"core_3.bundle"}},
        {"pushed, last is the newest", {{"pushed", true}, {"last_bundle_file", "core_3.bundle"}}, {}},
        {"pushed, last is gone", {{"pushed", true}, {"last_bundle_file", "core_0.bundle"}}, {}},
        {"pushed, last empty", {{"pushed", true}, {"last_bundle_file", ""}}, {}},
        {"pushed, last null", {{"pushed", true}, {"last_bundle_file", nullptr}}, {}},
        {"pushed, last absent", {{"pushed", true}}, {}},
        {"not pushed, last is present", {{"pushed", false}, {"last_bundle_file", "core_2.bundle"}}, {"core_2.bundle"}},
        {"pushed null, last is present", {{"pushed", nullptr}, {"last_bundle_file", "core_2.bundle"}}, {"core_2.bundle"}},
        {"pushed absent, last is present", {{"last_bundle_file", "core_1.bundle"}}, {"core_1.bundle"}},
        {"not pushed, last is gone", {{"pushed", false}, {"last_bundle_file", "core_9.bundle"}}, all},
        {"not pushed, last in other letter case", {{"pushed", false}, {"last_bundle_file", "CORE_2.bundle"}}, all},
        {"not pushed, last empty", {{"pushed", false}, {"last_bundle_file", ""}}, all},
        {"not pushed, last null", {{"pushed", false}, {"last_bundle_file", nullptr}}, all},
        {"pushed absent, last absent", {{"error", "x"}}, all},
    };
    for (const auto& row : rows) {
        // A JSON null in the table becomes a null pointer, meaning no record, whereas the empty
        // object is passed on as a record without entries.
        const ordered_json* record = row.record.is_null() ? nullptr : &row.record;
        EXPECT_EQ(tidelane::select_pending_bundles(record, all), row.selected) << row.what;
    }
    const ordered_json pushed_none = {{"pushed", true}, {"last_bundle_file", "core_1.bundle"}};
    EXPECT_TRUE(tidelane::select_pending_bundles(&pushed_none, {}).empty());
}

TEST(BundleSelection, CandidatesAreBundleFilesDirectlyInTheFolderInNameOrder) {
    TempDir tmp;
    // Left out are a name with .bundle in the middle, a file one folder down and, from the line
    // after the loop, a folder whose own name ends in .bundle.
    for (const char* name : {"b_2.bundle", "a_9.bundle", "B_1.bundle", "notes.txt", "x.bundle.part", "sub/c.bundle"})
        write_file(tmp / name, "x");
    fs::create_directories(tmp / "folder.bundle");
    EXPECT_EQ(names_of(tidelane::list_bundle_candidates(tmp.path())),
              (std::vector<std::string>{"B_1.bundle", "a_9.bundle", "b_2.bundle"}));
}

TEST(BundleSelection, OrdersByModificationTimeKeepingNameOrderForTies) {
    TempDir tmp;
    // One base for all files makes equal offsets exact ties.
    const auto epoch = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<fs::path> paths;
    // b and d share 10 seconds and are passed in name order, so b must stay ahead of d; c at 20
    // and a at 30 follow.
    for (const auto& [name, seconds] : {std::pair{"a.bundle", 30}, {"b.bundle", 10}, {"c.bundle", 20}, {"d.bundle", 10}}) {
        write_file(tmp / name, "x");
        fs::last_write_time(tmp / name, epoch + std::chrono::seconds(seconds));
        paths.push_back(tmp / name);
    }
    EXPECT_EQ(names_of(tidelane::order_by_mtime(paths)),
              (std::vector<std::string>{"b.bundle", "d.bundle", "c.bundle", "a.bundle"}));
    // A file that vanished after it was listed raises an error and is not silently dropped from
    // the order.
    EXPECT_THROW(tidelane::order_by_mtime({tmp / "gone.bundle"}), fs::filesystem_error);
}

}  // namespace
