#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "interrupt.h"
#include "interrupt_wakeup.h"
#include "platform/progress_beat.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tidelane::platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Close-on-exec on both ends: only the dup2 onto the child's stream survives the exec, so no
// other child inherits a copy that would hold the pipe open.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe2");
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int rc = posix_spawnattr_init(&attr_)) throw_errno(rc, "posix_spawnattr_init");
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setsigmask(&attr_, &empty);
        // Its own session and so its own process group: ending the group ends the helpers it
        // starts (git's remote helpers) too, and with no terminal nothing can stop to ask for a
        // password.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

class FileActions {
public:
    FileActions() {
        if (int rc = posix_spawn_file_actions_init(&actions_))
            throw_errno(rc, "posix_spawn_file_actions_init");
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void dup_onto(int fd, int target) {
        if (int rc = posix_spawn_file_actions_adddup2(&actions_, fd, target))
            throw_errno(rc, "posix_spawn_file_actions_adddup2");
    }
    void chdir(const std::string& dir) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()))
            throw_errno(rc, "posix_spawn_file_actions_addchdir_np");
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The caller's environment with each override replacing an inherited entry of the same name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=') {
                replaced = true;
                break;
            }
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) env.push_back(std::string(name).append("=").append(value));
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Kills the child's process group and reaps the child unless it was reaped already, so no path
// leaves a zombie or a stray git behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        kill_and_reap();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

    // Returns the exit code once the child has ended, without blocking.
    std::optional<int> try_reap() {
        int status = 0;
        pid_t r;
        do r = waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) return std::nullopt;
        if (r < 0) throw_errno(errno, "waitpid");
        pid_ = -1;
        return decode(status);
    }

    void kill_and_reap() {
        if (pid_ <= 0) return;  // reaped already; kill(-1) would hit every process of ours
        ::kill(-pid_, SIGKILL);  // the child's process group: the child and whatever it started
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    static int decode(int status) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        return -1;
    }
    pid_t pid_;
};

// A descriptor that becomes readable when the child ends; -1 where the kernel offers none,
// and then the wait after end of output falls back to short polls.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The input in an anonymous in-memory file: the child reads it at its own pace, so no write of
// ours can block on a full pipe or meet a reader that has gone.
UniqueFd open_input_file(const std::string& input) {
    UniqueFd fd(memfd_create("tidelane-input", MFD_CLOEXEC));
    if (!fd) throw_errno(errno, "memfd_create");
    std::string_view rest = input;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno(errno, "write");
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) throw_errno(errno, "lseek");
    return fd;
}

void drain_wakeup(int fd) {
    std::array<char, 64> buf;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
}

// The child as it starts: its pid and the read ends of its output pipes.
struct Started {
    pid_t pid = 0;
    UniqueFd out;
    UniqueFd err;
};

Started start(const ProcessSpec& job) {
    Pipe out_pipe;
    Pipe err_pipe;
    FileActions actions;
    UniqueFd input;
    if (job.input) {
        input = open_input_file(*job.input);
        actions.dup_onto(input.get(), STDIN_FILENO);
    }
    actions.dup_onto(out_pipe.write_end.get(), STDOUT_FILENO);
    actions.dup_onto(err_pipe.write_end.get(), STDERR_FILENO);
    if (!job.cwd.empty()) actions.chdir(job.cwd);
    SpawnAttributes attributes;

    std::vector<std::string> argv_texts;
    argv_texts.reserve(job.args.size() + 1);
    argv_texts.push_back(job.program);
    argv_texts.insert(argv_texts.end(), job.args.begin(), job.args.end());
    auto argv = pointers_to(argv_texts);
    auto env_texts = child_environment(job.env_overrides);
    auto envp = pointers_to(env_texts);

    Started started;
    if (int rc = posix_spawn(&started.pid, job.program.c_str(), actions.get(), attributes.get(), argv.data(),
                             envp.data())) {
        std::string what = "cannot start " + job.program;
        if (!job.cwd.empty()) what += " in " + job.cwd;
        throw std::system_error(rc, std::generic_category(), what);
    }
    // Only the child keeps the write ends, so end of output means the child let go of them.
    started.out = std::move(out_pipe.read_end);
    started.err = std::move(err_pipe.read_end);
    return started;
}

// Both output streams of a running child, drained as they become ready.
class OutputDrain {
public:
    OutputDrain(UniqueFd out, UniqueFd err, UniqueFd child_end, const std::function<void(std::string_view)>& on_err)
        : sources_{std::move(out), std::move(err)}, child_end_(std::move(child_end)), on_err_(on_err) {}

    bool open() const { return sources_[0] || sources_[1]; }

    // Waits (at most `wait_ms`) for output, the interrupt, or, once output has ended, the child's end.
    void wait_step(int wait_ms, ProcessOutcome& outcome) {
        std::array<pollfd, 4> fds{};
        nfds_t n = 0;
        int slot_of_stream[2] = {-1, -1};
        for (int s = 0; s < 2; ++s) {
            if (!sources_[s]) continue;
            slot_of_stream[s] = static_cast<int>(n);
            fds[n++] = {sources_[s].get(), POLLIN, 0};
        }
        int wakeup_slot = -1;
        if (interrupt_wakeup_fd() >= 0) {
            wakeup_slot = static_cast<int>(n);
            fds[n++] = {interrupt_wakeup_fd(), POLLIN, 0};
        }
        if (!open()) {
            if (child_end_) fds[n++] = {child_end_.get(), POLLIN, 0};
            else wait_ms = std::min(wait_ms, 2);
        }
        if (poll(fds.data(), n, wait_ms) < 0) {
            if (errno == EINTR) return;
            throw_errno(errno, "poll");
        }
        // After an interrupt the pipe stays readable, so that every worker's runner wakes, not
        // only the one that would have read it empty.
        if (wakeup_slot >= 0 && fds[wakeup_slot].revents && !interrupt_requested()) drain_wakeup(fds[wakeup_slot].fd);
        std::string* sinks[2] = {&outcome.out, &outcome.err};
        const std::function<void(std::string_view)>* watchers[2] = {nullptr, &on_err_};
        for (int s = 0; s < 2; ++s)
            if (slot_of_stream[s] >= 0 && fds[slot_of_stream[s]].revents != 0)
                read_ready(sources_[s], *sinks[s], watchers[s]);
    }

private:
    void read_ready(UniqueFd& source, std::string& sink, const std::function<void(std::string_view)>* watcher) {
        const ssize_t got = read(source.get(), buffer_.data(), buffer_.size());
        if (got > 0) {
            sink.append(buffer_.data(), static_cast<size_t>(got));
            if (watcher && *watcher) (*watcher)(std::string_view(buffer_.data(), static_cast<size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            source.reset();
        }
    }

    UniqueFd sources_[2];
    UniqueFd child_end_;  // a pidfd, readable when the child ends; invalid where there is none
    const std::function<void(std::string_view)>& on_err_;
    std::array<char, 65536> buffer_{};
};

}  // namespace

ProcessOutcome run_process(const ProcessSpec& job) {
    throw_if_interrupted();
    Started started = start(job);
    Child child(started.pid);
    const auto deadline = Clock::now() + job.timeout;
    OutputDrain drain(std::move(started.out), std::move(started.err), UniqueFd(open_pidfd(started.pid)),
                      job.on_error_output);

    ProcessOutcome outcome;
    std::optional<int> exit_code;
    ProgressBeat beat(job);
    for (;;) {
        if (interrupt_requested()) {
            child.kill_and_reap();
            throw Interrupted();
        }
        if (!drain.open() && !exit_code) exit_code = child.try_reap();
        if (!drain.open() && exit_code) break;
        const auto now = Clock::now();
        if (now >= deadline) {
            child.kill_and_reap();
            return ProcessOutcome{.timed_out = true, .exit_code = -SIGKILL, .out = {}, .err = {}};
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        long long wait_ms = std::min<long long>(remaining, beat.tick());
        if (const auto grace = stop_grace_left()) wait_ms = std::min<long long>(wait_ms, grace->count() + 1);
        // At most a second at a time: a stop's wake-up is read by one runner, and the others of a
        // run's workers see its grace at their next look.
        wait_ms = std::min<long long>(wait_ms, 1000);
        drain.wait_step(static_cast<int>(wait_ms), outcome);
    }
    outcome.exit_code = *exit_code;
    return outcome;
}

long current_process_id() { return static_cast<long>(::getpid()); }

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> find_on_path(const std::string& name) {
    const char* env_path = std::getenv("PATH");
    std::string search;
    if (env_path) {
        search = env_path;
    } else {
        search.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, search.data(), search.size());
        search.resize(search.empty() ? 0 : search.size() - 1);
    }
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        start = end + 1;
        // An empty entry stands for the current folder, as in the shell's lookup.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            // Absolute, so that a child's working folder cannot change what is started.
            return std::filesystem::absolute(candidate).lexically_normal().string();
        }
    }
    return std::nullopt;
}

}  // namespace tidelane::platform
