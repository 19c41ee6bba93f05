/*
 * Keeps the counts and running repositories of a run under one mutex, and tells a callback after
 * each change so that it can take a snapshot. Workers reach the object through a process-wide
 * pointer and the free functions, which skip it when none is set. A RepoInProgress marks the start
 * and end of one repository, while bytes and parts are also tallied per thread.
 */
#include "log/run_progress.h"

#include <algorithm>
#include <utility>

namespace tidelane {
namespace {

struct Current {
    std::mutex mutex;
    std::shared_ptr<RunProgress> progress;
};

Current& current() {
    static Current c;
    return c;
}

// Each worker handles one repository at a time, so its thread's tally is that repository's.
thread_local progress::RepoMoved t_moved;

}  // namespace

RunProgress::RunProgress(std::function<void()> changed, std::function<Clock::time_point()> now)
    : changed_(std::move(changed)), now_(std::move(now)) {}

// Called once mutex_ is released, so that the callback can call snapshot, which locks it too.
void RunProgress::announce() const {
    if (changed_) changed_();
}

std::vector<RunProgress::Running>::iterator RunProgress::find_running(const std::string& repo) {
    return std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.name == repo; });
}

void RunProgress::begin(std::size_t total, std::size_t at_once) {
    {
        std::lock_guard lock(mutex_);
        total_ = total;
        // At least 1, because time_left divides by it.
        at_once_ = std::max<std::size_t>(at_once, 1);
    }
    announce();
}

void RunProgress::started(const std::string& repo) {
    {
        std::lock_guard lock(mutex_);
        running_.push_back({repo, "", now_()});
    }
    announce();
}

void RunProgress::step(const std::string& repo, std::string what) {
    {
        std::lock_guard lock(mutex_);
        const auto it = find_running(repo);
        // A repeated step changes nothing to show, so it is not announced.
        if (it == running_.end() || it->step == what) return;
        it->step = std::move(what);
    }
    announce();
}

void RunProgress::finished(const std::string& repo) {
    {
        std::lock_guard lock(mutex_);
        const auto it = find_running(repo);
        if (it == running_.end()) return;
        // The start time is read before erase removes the entry. finished_time_ and done_ grow
        // under the same lock, which keeps their quotient a true average.
        finished_time_ += now_() - it->since;
        running_.erase(it);
        ++done_;
    }
    announce();
}

void RunProgress::add_bytes(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        bytes_ += bytes;
    }
    announce();
}

ProgressSnapshot RunProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    // One reading of the clock serves all entries and the estimate, so they agree with each other.
    const Clock::time_point now = now_();
    ProgressSnapshot s;
    s.done = done_;
    s.total = total_;
    s.bytes = bytes_;
    for (const auto& r : running_)
        s.running.push_back({r.name, r.step, std::chrono::duration_cast<std::chrono::milliseconds>(now - r.since)});
    // Until one repository is done there is no average, and time_left would divide by zero.
    if (done_ > 0) s.time_left = time_left(now);
    return s;
}

// Each repository still to do is taken to last as long as the finished ones did on average (a
// running one less what it has run), and the work is shared by the repositories run at once;
// never less, though, than the longest single piece left.
std::chrono::seconds RunProgress::time_left(Clock::time_point now) const {
    // Example: 4 of 9 done in 40 s give an average of 10 s. Two running for 4 s and 13 s have 6 s
    // and 0 s left, and 3 waiting add 30 s. Those 36 s shared by 2 at once make 18 s, more than
    // the longest piece of 10 s.
    const Clock::duration average = finished_time_ / static_cast<long long>(done_);
    Clock::duration work{0};
    Clock::duration longest{0};
    for (const auto& r : running_) {
        const Clock::duration left = std::max(average - (now - r.since), Clock::duration::zero());
        work += left;
        longest = std::max(longest, left);
    }
    // Compared before subtracting, since the unsigned difference would wrap if more repositories
    // were started than begin announced.
    const std::size_t waiting = total_ > done_ + running_.size() ? total_ - done_ - running_.size() : 0;
    if (waiting > 0) longest = std::max(longest, average);
    work += average * static_cast<long long>(waiting);
    const Clock::duration shared = std::max<Clock::duration>(work / static_cast<long long>(at_once_), longest);
    return std::chrono::ceil<std::chrono::seconds>(shared);
}

// Hands out a shared pointer, so the caller's object stays alive even if set_current_progress
// replaces it meanwhile.
std::shared_ptr<RunProgress> current_progress() {
    std::lock_guard lock(current().mutex);
    return current().progress;
}

void set_current_progress(std::shared_ptr<RunProgress> progress) {
    std::lock_guard lock(current().mutex);
    current().progress = std::move(progress);
}

namespace progress {

void begin_run(std::size_t total, std::size_t at_once) {
    if (const auto p = current_progress()) p->begin(total, at_once);
}

void report_step(const std::string& repo, std::string what) {
    if (const auto p = current_progress()) p->step(repo, std::move(what));
}

void report_bytes(std::uint64_t bytes) {
    // Tallied even when no progress is set, so moved() does not depend on a display.
    t_moved.bytes += bytes;
    if (const auto p = current_progress()) p->add_bytes(bytes);
}

void report_parts(std::size_t parts) { t_moved.parts += parts; }

// The progress object is held from here on, so the destructor reports to the one that saw the
// start. Clearing the tally drops what this thread moved for its previous repository.
RepoInProgress::RepoInProgress(std::string repo) : progress_(current_progress()), repo_(std::move(repo)) {
    t_moved = {};
    if (progress_) progress_->started(repo_);
}

// Reads the calling thread's tally, so it must be called on the thread that did the work.
RepoMoved RepoInProgress::moved() { return t_moved; }

// Runs on an exception as well, so a failed repository also leaves the running list and counts as
// done.
RepoInProgress::~RepoInProgress() {
    if (progress_) progress_->finished(repo_);
}

}  // namespace progress
}  // namespace tidelane
