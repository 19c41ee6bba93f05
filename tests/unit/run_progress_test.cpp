/*
 * Feeds RunProgress with reports and checks what its snapshots give back: the running
 * repositories, the counts, the bytes and the time left. Most tests build it on a clock they move
 * by hand, so elapsed times and estimates come out exact and nobody waits. The threaded test uses
 * the default clock and counts the calls of the change callback instead. The last test goes
 * through the free functions of tidelane::progress, which reach the object that
 * set_current_progress installed; that state is shared, so the test sets it back to null.
 */
#include "log/run_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tidelane::ProgressSnapshot;
using tidelane::RunProgress;

// A clock that moves only when the test says so.
struct FakeClock {
    RunProgress::Clock::time_point now{};
    // The returned function holds a pointer to this clock, so the clock must outlive the
    // RunProgress that reads it and must not move. The tests declare it first for that reason.
    std::function<RunProgress::Clock::time_point()> source() {
        return [this] { return now; };
    }
};

TEST(RunProgress, RunningRepositoriesKeepTheirStartOrderStepAndElapsedTime) {
    FakeClock clock;
    RunProgress progress({}, clock.source());
    progress.begin(3, 2);
    progress.started("app");
    clock.now += 2s;
    progress.started("lib");
    progress.step("lib", "bundle");
    progress.step("app", "fetch");
    progress.step("gone", "push");  // not running: ignored
    clock.now += 1s;
    const ProgressSnapshot s = progress.snapshot();
    EXPECT_EQ(s.done, 0u);
    EXPECT_EQ(s.total, 3u);
    ASSERT_EQ(s.running.size(), 2u);
    EXPECT_EQ(s.running[0].name, "app");
    EXPECT_EQ(s.running[0].step, "fetch");
    // Counted from started(), 2 s + 1 s; the step report in between does not restart it.
    EXPECT_EQ(s.running[0].elapsed, 3s);
    EXPECT_EQ(s.running[1].name, "lib");
    EXPECT_EQ(s.running[1].step, "bundle");
    EXPECT_EQ(s.running[1].elapsed, 1s);
    EXPECT_FALSE(s.time_left) << "no repository has finished yet";

    progress.finished("app");
    progress.add_bytes(1000);
    progress.add_bytes(24);
    const ProgressSnapshot after = progress.snapshot();
    EXPECT_EQ(after.done, 1u);
    ASSERT_EQ(after.running.size(), 1u);
    EXPECT_EQ(after.running[0].name, "lib");
    EXPECT_EQ(after.bytes, 1024u);
}

TEST(RunProgress, TimeLeftSharesTheAverageRemainingWorkAmongTheRepositoriesRunAtOnce) {
    struct Case {
        const char* what;
        std::size_t total;
        std::size_t at_once;
        std::vector<std::chrono::seconds> finished;  // each repository's duration, run one after another
        std::vector<std::chrono::seconds> running;   // how long each running one has run
        std::chrono::seconds left;
    };
    // The expected times follow from the average of the finished durations. Each waiting
    // repository costs one average, each running one the average less its elapsed time, at least
    // 0, and the sum is divided by at_once. With one finished in 10 s, one running for 4 s and two
    // waiting, that is 6 + 20 = 26 s. The result is never below the longest single piece of work
    // left: 7 s of one running repository stay 7 s, not 7 / 4.
    const Case cases[] = {
        {"serial: 8 waiting at 10 s each", 10, 1, {10s, 10s}, {}, 80s},
        {"average of unequal durations", 4, 1, {5s, 15s}, {}, 20s},
        {"a running one counts its time left", 4, 1, {10s}, {4s}, 26s},
        {"a running one past the average counts nothing", 3, 1, {10s}, {30s}, 10s},
        {"four at once share the work", 10, 4, {10s, 10s}, {}, 20s},
        {"never less than one repository's time", 3, 4, {10s, 10s}, {}, 10s},
        {"the last running one decides", 2, 4, {10s}, {3s}, 7s},
        {"all done", 2, 1, {10s, 10s}, {}, 0s},
        {"rounded up to whole seconds", 3, 2, {1s, 2s}, {}, 2s},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        RunProgress progress({}, clock.source());
        progress.begin(c.total, c.at_once);
        int n = 0;
        for (const auto d : c.finished) {
            const std::string name = "done" + std::to_string(n++);
            progress.started(name);
            clock.now += d;
            progress.finished(name);
        }
        const auto latest = clock.now;
        for (const auto d : c.running) {
            // The clock goes back to the moment this repository must have started, so that at
            // latest it has run exactly d. With latest at 10 s and d = 4 s it starts at 6 s.
            clock.now = latest - d;
            progress.started("run" + std::to_string(n++));
        }
        clock.now = latest;
        const auto left = progress.snapshot().time_left;
        ASSERT_TRUE(left) << c.what;
        EXPECT_EQ(*left, c.left) << c.what;
    }
}

TEST(RunProgress, ReportsFromManyThreadsAddUpAndEveryChangeIsAnnounced) {
    constexpr int kThreads = 8;
    constexpr int kReposEach = 50;
    std::atomic<int> announced{0};
    // The callback runs on whichever thread reports, so the counter has to be atomic.
    RunProgress progress([&] { ++announced; });
    progress.begin(kThreads * kReposEach, kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kReposEach; ++i) {
                // The thread number keeps names unique; two threads sharing one name would mix up
                // their repositories.
                const std::string name = "repo" + std::to_string(t) + "-" + std::to_string(i);
                progress.started(name);
                progress.step(name, "fetch");
                progress.add_bytes(3);
                (void)progress.snapshot();
                progress.step(name, "bundle");
                progress.finished(name);
            }
        });
    }
    for (auto& w : workers) w.join();
    const ProgressSnapshot s = progress.snapshot();
    EXPECT_EQ(s.done, static_cast<std::size_t>(kThreads * kReposEach));
    EXPECT_TRUE(s.running.empty());
    EXPECT_EQ(s.bytes, static_cast<std::uint64_t>(3 * kThreads * kReposEach));
    // One call for begin and five for each repository: started, two steps, add_bytes and finished,
    // so 1 + 400 * 5 = 2001. Taking a snapshot announces nothing.
    EXPECT_EQ(announced.load(), 1 + kThreads * kReposEach * 5);
    ASSERT_TRUE(s.time_left);
    EXPECT_EQ(*s.time_left, 0s);
}

TEST(RunProgress, ReportsReachTheCurrentProgressOnlyWhileOneIsSet) {
    namespace progress = tidelane::progress;
    progress::begin_run(5);  // none set: nothing happens, nothing fails
    { const progress::RepoInProgress unseen("app"); }

    auto shown = std::make_shared<RunProgress>();
    tidelane::set_current_progress(shown);
    progress::begin_run(5);
    {
        // Its constructor reports the start and its destructor the finish, so the end of this
        // block is what makes done 1 below.
        const progress::RepoInProgress running("app");
        progress::report_step("app", "clone");
        progress::report_bytes(7);
        const ProgressSnapshot s = shown->snapshot();
        ASSERT_EQ(s.running.size(), 1u);
        EXPECT_EQ(s.running[0].step, "clone");
    }
    tidelane::set_current_progress(nullptr);
    // Nothing is set any more, so these 100 bytes are dropped and the total stays at 7.
    progress::report_bytes(100);
    const ProgressSnapshot s = shown->snapshot();
    EXPECT_EQ(s.total, 5u);
    EXPECT_EQ(s.done, 1u);
    EXPECT_EQ(s.bytes, 7u);
    EXPECT_EQ(tidelane::current_progress(), nullptr);
}

}  // namespace
