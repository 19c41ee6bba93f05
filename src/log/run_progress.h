#pragma once
// How far a fetch or push run has come, for the live view of a terminal: repositories done of how
// many, the ones running with their step and since when, the bytes moved so far and a guess at the
// time left. Every layer reports to the one current progress, which exists only while a view
// shows it; every member may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tidelane {

struct RunningRepo {
    std::string name;
    std::string step;  // what it runs now (a git command); empty before its first
    std::chrono::milliseconds elapsed{0};
};

struct ProgressSnapshot {
    std::size_t done = 0;
    std::size_t total = 0;
    std::vector<RunningRepo> running;  // in the order they started
    std::uint64_t bytes = 0;
    // None until a repository has finished: before that there is nothing to measure by.
    std::optional<std::chrono::seconds> time_left;
};

class RunProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `changed` is called after every change, on the thread that made it and outside the lock.
    explicit RunProgress(std::function<void()> changed = {}, std::function<Clock::time_point()> now = Clock::now);

    // `at_once`: how many repositories the run handles side by side.
    void begin(std::size_t total, std::size_t at_once = 1);
    void started(const std::string& repo);
    // What a running repository does now; a repository that is not running is left out.
    void step(const std::string& repo, std::string what);
    void finished(const std::string& repo);
    void add_bytes(std::uint64_t bytes);

    ProgressSnapshot snapshot() const;

private:
    struct Running {
        std::string name;
        std::string step;
        Clock::time_point since;
    };

    void announce() const;
    std::vector<Running>::iterator find_running(const std::string& repo);
    std::chrono::seconds time_left(Clock::time_point now) const;

    const std::function<void()> changed_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::size_t at_once_ = 1;
    std::size_t done_ = 0;
    std::vector<Running> running_;
    std::uint64_t bytes_ = 0;
    Clock::duration finished_time_{0};
};

// The progress that a live view shows, or none: the reports below then do nothing.
std::shared_ptr<RunProgress> current_progress();
void set_current_progress(std::shared_ptr<RunProgress> progress);

namespace progress {

void begin_run(std::size_t total, std::size_t at_once = 1);
void report_step(const std::string& repo, std::string what);
// Bytes written to or taken from the shared folder; they also count for the repository that the
// calling thread works on (see RepoInProgress::moved).
void report_bytes(std::uint64_t bytes);
// Parts of a bundle in parts written or taken in whole, for the calling thread's repository.
void report_parts(std::size_t parts);

// What one repository moved through the shared folder.
struct RepoMoved {
    std::uint64_t bytes = 0;
    std::size_t parts = 0;
};

// One repository, running on the calling thread while this lives.
class RepoInProgress {
public:
    explicit RepoInProgress(std::string repo);
    ~RepoInProgress();
    RepoInProgress(const RepoInProgress&) = delete;
    RepoInProgress& operator=(const RepoInProgress&) = delete;
    // What the repository moved so far: the reports made on this thread since it began, shown or not.
    static RepoMoved moved();

private:
    std::shared_ptr<RunProgress> progress_;
    std::string repo_;
};

}  // namespace progress
}  // namespace tidelane
