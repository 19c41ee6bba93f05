// The end of a run whose manifest cannot be written: the writes on the way wait for the run's
// end, which fails every repository whose record did not reach the file, and keeps the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/logging.h"
#include "manifest_test_support.h"
#include "pipeline/run_records.h"
#include "test_util.h"
#include "transfer/manifest.h"

namespace {
namespace fs = std::filesystem;
using tidelane::ManifestManager;
using tidelane::RefMap;
using tidelane::RepoResult;

RepoResult result(const std::string& repo, const std::string& status) {
    RepoResult r;
    r.repo = repo;
    r.status = status;
    if (status == "ok") {
        r.type = "full";
        r.bundle = repo + ".bundle";
        r.size_mb = 0.5;
    } else {
        r.error = "git fetch 실패: " + repo;
    }
    return r;
}

TEST(RunRecords, AManifestThatCannotBeWrittenFailsTheRepositoriesWhoseRecordsItLacks) {
    testutil::TempDir dir;
    const std::string before = R"({"version": 1, "repos": {}})";
    testutil::write_file(dir / "manifest.json", before);
    // A folder where the backup goes: the file can be read, but no new one put in its place.
    fs::create_directories(dir / "manifest.json.bak" / "occupied");
    manifest_test::LogCapture log(spdlog::level::info);
    std::vector<RepoResult> results;
    {
        // The first update comes after the write delay, so it is written (and fails); the next
        // ones come well within it.
        ManifestManager store(dir.path(), std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        store.update_repo_fetch("a", "a.bundle", "full", RefMap{});
        EXPECT_EQ(log.count("warning tidelane.manifest: manifest 저장 실패, 실행이 끝날 때 다시 시도합니다: "), 1)
            << log.text();
        store.record_fetch_failure("b", "git fetch 실패: b");
        store.update_repo_fetch("c", "c.bundle", "full", RefMap{});
        results = {result("a", "ok"), result("b", "error"), result("c", "ok"), result("d", "ok")};
        // "d" found nothing new: it has no record to lose.
        tidelane::save_run_records(store, results, *tidelane::logging::get("tidelane.fetcher"));
        EXPECT_EQ(store.unsaved_repos(), (std::vector<std::string>{"a", "b", "c"}));
    }
    const std::string prefix = "manifest를 저장하지 못했습니다: " + (dir / "manifest.json").string() + " (";
    const auto errors = log.with_prefix("error tidelane.fetcher: " + prefix);
    EXPECT_EQ(errors.size(), 1u) << log.text();
    EXPECT_EQ(log.with_prefix("warning ").size(), 1u) << "the store's end tries no more: " << log.text();

    ASSERT_EQ(results.size(), 4u);
    for (const int i : {0, 2}) {
        EXPECT_EQ(results[i].status, "error") << results[i].repo;
        EXPECT_EQ(results[i].error.value_or("").rfind(prefix, 0), 0u) << results[i].repo;
        EXPECT_FALSE(results[i].bundle || results[i].type || results[i].size_mb) << results[i].repo;
    }
    EXPECT_EQ(results[1].error, "git fetch 실패: b") << "a failed repository keeps its own error";
    EXPECT_EQ(results[3].status, "ok");
    EXPECT_EQ(results[3].bundle, "d.bundle");
    EXPECT_EQ(testutil::read_file(dir / "manifest.json"), before);
}

TEST(RunRecords, AWrittenManifestChangesNoResult) {
    testutil::TempDir dir;
    ManifestManager store(dir.path(), std::chrono::hours(1));
    store.update_repo_fetch("a", "a.bundle", "full", RefMap{});
    std::vector<RepoResult> results{result("a", "ok")};
    tidelane::save_run_records(store, results, *tidelane::logging::get("tidelane.fetcher"));
    EXPECT_EQ(results[0].status, "ok");
    EXPECT_TRUE(store.unsaved_repos().empty());
    EXPECT_EQ(manifest_test::read_doc(dir / "manifest.json")["repos"]["a"]["last_bundle_file"], "a.bundle");
}

}  // namespace
