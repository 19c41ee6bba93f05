// The loop both pipelines share, with several workers: order, concurrency and failures.
#include "pipeline/repo_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "log/logging.h"

namespace {

using namespace tidelane;

std::vector<RepoConfig> entries_named(int n) {
    std::vector<RepoConfig> entries;
    for (int i = 0; i < n; ++i) entries.push_back({{"name", "r" + std::to_string(i)}});
    return entries;
}

// Each selection points into entries, so the caller must keep that vector alive and unchanged
// until the run is over.
std::vector<SelectedRepo> selected(const std::vector<RepoConfig>& entries) {
    std::vector<SelectedRepo> chosen;
    for (std::size_t i = 0; i < entries.size(); ++i)
        chosen.push_back({i, &entries[i], entries[i]["name"].get<std::string>()});
    return chosen;
}

// Repository i reports i + 1 bytes three times and then i parts. r3 must show 12 bytes and 3 parts
// although it throws and never returns a result of its own.
TEST(RepoLoop, EachResultCarriesWhatItsOwnRepositoryMovedFailedOrNot) {
    const auto entries = entries_named(6);
    std::vector<RepoResult> results;
    run_each_repo(
        selected(entries), results, *logging::get("tidelane.test"), "처리",
        [&](const RepoConfig& entry) {
            const int i = std::stoi(entry["name"].get<std::string>().substr(1));
            // Reports interleave across the workers.
            for (int k = 0; k < 3; ++k) {
                // The report names no repository, so the loop has to credit it to the one whose
                // worker is making the call. The short sleep lets the three workers overlap.
                progress::report_bytes(static_cast<std::uint64_t>(i + 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            progress::report_parts(static_cast<std::size_t>(i));
            // Thrown after the reports, so there are counts to lose if a failure dropped them.
            if (i == 3) throw std::runtime_error("boom");
            RepoResult r;
            r.repo = entry["name"];
            r.status = "ok";
            return r;
        },
        [](const std::string&, const std::string&) {}, 3);
    ASSERT_EQ(results.size(), 6U);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].bytes, 3 * (i + 1)) << results[i].repo;
        EXPECT_EQ(results[i].parts, i) << results[i].repo;
    }
    EXPECT_EQ(results[3].status, "error");
}

TEST(RepoLoop, WorkersKeepTheEntriesOrderAndRunAtMostJobsAtOnce) {
    const auto entries = entries_named(9);
    std::mutex m;
    // These counters and recorded are shared by the workers and guarded by m. The checks read them
    // without the lock, once run_each_repo has returned.
    int running = 0, most = 0;
    std::vector<std::string> recorded;
    std::vector<RepoResult> results;
    run_each_repo(
        selected(entries), results, *logging::get("tidelane.test"), "처리",
        [&](const RepoConfig& entry) {
            const std::string name = entry["name"];
            {
                const std::lock_guard lock(m);
                // Counting up and taking the peak under one lock keeps another worker from
                // changing running in between.
                most = std::max(most, ++running);
            }
            // The first entries take longest, so later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * (9 - std::stoi(name.substr(1)))));
            {
                const std::lock_guard lock(m);
                // Done before r4 throws, so the failure does not leave the count one too high.
                --running;
            }
            if (name == "r4") throw std::runtime_error("boom");
            RepoResult r;
            r.repo = name;
            r.status = "ok";
            return r;
        },
        [&](const std::string& name, const std::string& text) {
            const std::lock_guard lock(m);
            recorded.push_back(name + ": " + text);
        },
        3);
    ASSERT_EQ(results.size(), 9u);
    // r0 sleeps 90 ms and r8 only 10 ms, yet results follow the order of the entries, not of
    // finishing.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(results[i].repo, "r" + std::to_string(i));
        EXPECT_EQ(results[i].status, i == 4 ? "error" : "ok");
        // The bound is half the sleep, which leaves room for coarse timers: r0 must exceed 45 ms.
        // r4 is timed too, although it threw.
        EXPECT_GT(results[i].seconds, 0.005 * (9 - i));
    }
    // Equality checks both ways: the limit of 3 is never passed, and the workers really do run
    // side by side.
    EXPECT_EQ(most, 3);
    EXPECT_EQ(recorded, std::vector<std::string>{"r4: boom"});
}

TEST(RepoLoop, AFailureThatCannotBeRecordedEndsTheRunAfterTheRunningOnes) {
    const auto entries = entries_named(8);
    std::atomic<int> started{0};
    std::vector<RepoResult> results;
    // The worker lambda spells out its return type because its body only throws and would
    // otherwise deduce void. The recording callback throws as well, which is what ends the run.
    const auto run = [&] {
        run_each_repo(
            selected(entries), results, *logging::get("tidelane.test"), "처리",
            [&](const RepoConfig& entry) -> RepoResult {
                ++started;
                // Long enough for the second worker to start before the first failure stops the
                // run.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw std::runtime_error("failed " + entry["name"].get<std::string>());
            },
            [&](const std::string&, const std::string&) { throw std::runtime_error("manifest unwritable"); }, 2);
    };
    EXPECT_THROW(run(), std::runtime_error);
    // The two workers each ended with their own repository; nobody took a new one.
    EXPECT_EQ(started.load(), 2);
    // The exception leaves run_each_repo without handing over partial results.
    EXPECT_TRUE(results.empty());
}

}  // namespace
