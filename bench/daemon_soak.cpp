// A long soak of the daemon in this process: fetch cycles without pause over local repositories
// for the given number of seconds (default 300). Prints the growth of resident memory and open
// files between the end of the warm-up and the end, and the time of a late cycle against an early
// one. Targets: no file growth, memory growth under 1 MiB, cycle-time ratio <= 1.10.
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/logging.h"
#include "pipeline/daemon.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::shell;

namespace {

// Reads the kernel's own figure for this process: the six characters of "VmRSS:" are cut off, and
// stol skips the blanks after them and stops before the unit. Gives -1 when the file has no such
// line.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The listing of /proc/self/fd holds a descriptor of its own, which is counted too; as both
// readings include it, their difference is unaffected.
long open_files() {
    long n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Records when each cycle ended.
class CycleClock : public spdlog::sinks::base_sink<std::mutex> {
public:
    // A copy taken under the sink's mutex, since the daemon's thread may be appending while main
    // reads.
    std::vector<Clock::time_point> ends() {
        std::lock_guard lock(mutex_);
        return ends_;
    }

protected:
    // base_sink calls this with mutex_ already held, so locking it here would deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A cycle's end is known only by the opening words of its log message; if that wording
        // changes, no cycle is counted. Warnings and errors are passed on to stderr.
        if (std::string_view(msg.payload.data(), msg.payload.size()).find("실행 완료:") == 0)
            ends_.push_back(Clock::now());
        else if (msg.level >= spdlog::level::warn)
            fmt::print(stderr, "{}\n", std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<Clock::time_point> ends_;
};

// Spans `count` whole cycles, from the end of one to the end of the `count`th after it, so from +
// count must be a valid index.
double mean_cycle_seconds(const std::vector<Clock::time_point>& ends, size_t from, size_t count) {
    return std::chrono::duration<double>(ends[from + count] - ends[from]).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const fs::path work = fs::temp_directory_path() / fmt::format("tidelane-soak-{}", getpid());
    fs::create_directories(work);
    // Set before the daemon's thread starts, because setenv is not safe beside threads that read
    // the environment; the git processes started later inherit both.
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    std::string config = fmt::format("shared_folder: {0}/shared\nmirror_folder: {0}/mirror\nrepos:\n",
                                     work.string());
    for (const char* name : {"alpha", "beta", "gamma"}) {
        const fs::path repo = work / "upstream" / name;
        shell(fmt::format("git init -q -b main '{0}' && echo one > '{0}/f' && git -C '{0}' add f && "
                          "git -C '{0}' -c user.name=b -c user.email=b@b commit -q -m one",
                          repo.string()));
        config += fmt::format("  - name: {}\n    url: {}\n", name, repo.string());
    }
    std::ofstream(work / "cfg.yaml") << config;

    auto clock = std::make_shared<CycleClock>();
    // Attached before the loop starts, so that the first cycles are recorded too.
    tidelane::logging::shared_sink()->add_sink(clock);
    tidelane::SyncDaemon daemon((work / "cfg.yaml").string(), "fetch", 0);
    std::thread loop([&] { daemon.start(); });

    std::this_thread::sleep_for(std::chrono::seconds(5));  // warm-up: clones, first allocations
    const long rss_before = resident_kb();
    const long files_before = open_files();
    const size_t cycles_before = clock->ends().size();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Read while the daemon still runs, so that its shutdown does not alter the figures.
    const long rss_after = resident_kb();
    const long files_after = open_files();
    daemon.stop();
    loop.join();
    tidelane::logging::shared_sink()->remove_sink(clock);

    const auto ends = clock->ends();
    // A tenth of the measured cycles, at least one. With 105 ends, 5 of them from the warm-up, the
    // window is 10: early spans ends[5] to ends[15], late spans ends[94] to ends[104], the last
    // one.
    const size_t window = std::max<size_t>(1, (ends.size() - cycles_before) / 10);
    const double early = mean_cycle_seconds(ends, cycles_before, window);
    const double late = mean_cycle_seconds(ends, ends.size() - 1 - window, window);
    fmt::print("cycles measured: {}\n", ends.size() - cycles_before);
    fmt::print("resident memory: {} kB -> {} kB (growth {} kB)\n", rss_before, rss_after,
               rss_after - rss_before);
    fmt::print("open files: {} -> {}\n", files_before, files_after);
    fmt::print("late/early cycle time: {:.3f} ({:.1f} ms / {:.1f} ms)\n", late / early, late * 1000,
               early * 1000);
    fs::remove_all(work);
    return 0;
}
