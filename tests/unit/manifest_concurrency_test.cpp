// Several processes on one manifest.json: a writer killed at any instant, and two runs whose
// lifetimes overlap.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "manifest_test_support.h"
#include "test_util.h"
#include "transfer/manifest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using tidelane::ManifestManager;
using tidelane::RefMap;

// A scratch folder in memory when the machine has one: these tests make hundreds of writes, and
// what they test is the order of operations, not the speed of the disk.
class ScratchDir {
public:
    ScratchDir() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tidelane-manifest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string id_for(int n) { return fmt::format("{:040x}", n); }

// Runs `body` in a child process; the child ends with 0 when it returns, 1 when it throws.
template <typename Body>
pid_t spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 0;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child failed: %s\n", e.what());
            status = 1;
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    return pid;
}

// Waits for a child at most until `deadline`; kills it when it is still running then.
int wait_exit_status(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each update written at once, and updates kept and written together every few milliseconds: a
// kill between writes may lose updates not written yet, never a record that was, and never
// leaves a torn file.
void kill_writer_at_random_moments(Clock::duration write_delay) {
    ScratchDir dir;
    const fs::path file = dir.path() / "manifest.json";
    ManifestManager(dir.path()).update_repo_fetch("keep", "keep.bundle", "full", RefMap{});

    std::mt19937 random(20240229);
    int next = 1;
    int kills = 0;
    long reads = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < end && kills < 30) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t writer = spawn([&] {
            close(progress[0]);
            ManifestManager store(dir.path(), write_delay);
            for (int n = next;; ++n) {
                dprintf(progress[1], "S %d\n", n);
                store.update_repo_fetch("drill", fmt::format("b-{}", n), "incremental",
                                        RefMap{{"refs/heads/main", id_for(n)}});
                dprintf(progress[1], "D %d\n", n);
            }
        });
        ASSERT_GT(writer, 0);
        close(progress[1]);

        // Read the file over and over while the writer works, then kill it mid-flight.
        const auto kill_at = Clock::now() + std::chrono::microseconds(2000 + random() % 40000);
        while (Clock::now() < kill_at) {
            const std::string text = testutil::read_file(file);
            ASSERT_NO_THROW(tidelane::util::read_json(text)) << "a reader met: " << text;
            ++reads;
        }
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        ++kills;

        std::string lines;
        char buffer[4096];
        for (ssize_t n; (n = read(progress[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(n));
        close(progress[0]);
        int started = next - 1, done = next - 1;
        std::istringstream in(lines);
        for (std::string kind; in >> kind;) {
            int n = 0;
            in >> n;
            (kind == "S" ? started : done) = n;
        }

        Json doc;
        ASSERT_NO_THROW(doc = manifest_test::read_doc(file)) << "after kill " << kills;
        ASSERT_TRUE(doc["repos"].contains("keep"));
        if (fs::exists(dir.path() / "manifest.json.bak")) {
            ASSERT_NO_THROW(manifest_test::read_doc(dir.path() / "manifest.json.bak"));
        }
        if (!doc["repos"].contains("drill")) {
            EXPECT_EQ(next, 1) << "a record on file went missing";
            continue;
        }
        const Json& record = doc["repos"]["drill"];
        const int found = std::stoi(record["last_bundle_file"].get<std::string>().substr(2));
        // The record is whole, one the writer made, and no older than what the file held before.
        EXPECT_TRUE(found <= started && found >= next - 1)
            << "found " << found << ", done " << done << ", started " << started << ", before " << next - 1;
        EXPECT_EQ(record["refs"]["refs/heads/main"], id_for(found));
        next = found + 1;
    }
    EXPECT_GE(kills, 5);
    EXPECT_GT(next, kills) << "the writer made progress between kills";
    std::cout << "kills: " << kills << ", reads: " << reads << ", updates on file: " << next - 1 << "\n";
}

TEST(ManifestConcurrency, WriterKilledAtRandomMomentsNeverLeavesATornFile) {
    for (const auto delay : {Clock::duration::zero(), Clock::duration(std::chrono::milliseconds(3))}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
        kill_writer_at_random_moments(delay);
    }
}

TEST(ManifestConcurrency, FetchAndPushRunsOverlappingKeepAllTheirUpdates) {
    constexpr int kUpdates = 200;
    ScratchDir dir;
    {
        ManifestManager setup(dir.path());
        for (int i = 0; i < kUpdates; ++i)
            setup.update_repo_fetch(fmt::format("pushed-{:03}", i), "b.bundle", "full", RefMap{});
    }
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // Both stores are built before either writes, as a fetch run and a push run would be.
    const pid_t fetcher = spawn([&] {
        ManifestManager store(dir.path());
        for (int i = 0; i < kUpdates; ++i)
            store.update_repo_fetch(fmt::format("fetched-{:03}", i), "f.bundle", "full",
                                    RefMap{{"refs/heads/main", id_for(i)}});
    });
    const pid_t pusher = spawn([&] {
        ManifestManager store(dir.path());
        for (int i = 0; i < kUpdates; ++i) store.update_repo_push(fmt::format("pushed-{:03}", i));
    });
    EXPECT_EQ(wait_exit_status(fetcher, deadline), 0);
    EXPECT_EQ(wait_exit_status(pusher, deadline), 0);

    const Json doc = manifest_test::read_doc(dir.path() / "manifest.json");
    int fetched = 0, pushed = 0;
    for (const auto& [name, record] : doc["repos"].items()) {
        if (name.rfind("fetched-", 0) == 0) ++fetched;
        if (name.rfind("pushed-", 0) == 0 && record["pushed"] == true) ++pushed;
    }
    std::cout << "updates kept: " << fetched + pushed << " of " << 2 * kUpdates << " (fetch " << fetched
              << ", push " << pushed << ")\n";
    EXPECT_EQ(fetched, kUpdates);
    EXPECT_EQ(pushed, kUpdates);
}

}  // namespace
