/*
 * Exercises run_process and find_on_path against real processes, pipes and files. Most tests build
 * a ProcessSpec, often through shell(), run it to its end and then check the returned exit code,
 * captured streams and time-out flag. Others look past the result at what the operating system
 * shows: pids, /proc entries, open descriptors and children not yet waited for. Environment
 * variables, signal settings and the working folder belong to the whole test process, so tests
 * that change them put them back.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane::platform;
using testutil::TempDir;
using Clock = std::chrono::steady_clock;

// The 20 second default bounds each run, so a child that hangs shows up as a timed-out outcome
// instead of blocking the test program. Tests about time-outs pass a much shorter limit.
ProcessSpec shell(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    ProcessSpec job;
    job.program = "/bin/sh";
    job.args = {"-c", script};
    job.timeout = timeout;
    return job;
}

TEST(RunProcess, CapturesBothStreamsAndTheExitStatus) {
    auto outcome = run_process(shell("printf 'out\\n'; printf 'err' >&2; exit 7"));
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 7);
    EXPECT_EQ(outcome.out, "out\n");
    EXPECT_EQ(outcome.err, "err");
}

// printf reuses its format until the arguments run out, so five arguments give five bracketed
// pieces. The last pair, [], shows that an empty argument is passed on and not dropped.
TEST(RunProcess, ArgumentsReachTheChildUnchangedWithoutAShell) {
    ProcessSpec job;
    job.program = "/usr/bin/printf";
    job.args = {"[%s]", "a b", "$HOME", "*", "'q'", ""};
    auto outcome = run_process(job);
    EXPECT_EQ(outcome.out, "[a b][$HOME][*]['q'][]");
}

TEST(RunProcess, DrainsMegabytesOnBothStreamsWithoutStallingAndShowsTheErrorsAsTheyCome) {
    auto start = Clock::now();
    // Both pipelines write at the same time, far more than a pipe can hold. A runner that read one
    // stream to its end before the other would leave a writer blocked on a full pipe. The final
    // wait, given no operands, returns 0, hence the expected exit code.
    auto job = shell("head -c 5000000 /dev/zero | tr '\\0' o & head -c 3000000 /dev/zero | tr '\\0' e >&2; wait");
    std::string watched;
    job.on_error_output = [&](std::string_view piece) { watched.append(piece); };
    auto outcome = run_process(job);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(watched == outcome.err);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out.size(), 5000000u);
    EXPECT_EQ(outcome.err.size(), 3000000u);
    EXPECT_EQ(outcome.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(outcome.err.find_first_not_of('e'), std::string::npos);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProcess, InputBecomesTheChildsStandardInputWhateverItsSize) {
    ProcessSpec job = shell("cat; echo end >&2");
    // That is 8388608 bytes plus a tail that shows the end arrives too. cat writes while it reads,
    // so input and output must move side by side. It stops only when its input is closed, so "end"
    // appears only if the runner closes the pipe after the last byte.
    job.input = std::string(8 << 20, 'x') + "last";
    const auto outcome = run_process(job);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, *job.input);
    EXPECT_EQ(outcome.err, "end\n");

    // A child that reads none of it still ends normally.
    job = shell("exit 3");
    // One MiB does not fit in a default pipe, so the write meets a pipe whose reader has gone. The
    // exit code 3 must still come back, without SIGPIPE or a write error getting in the way.
    job.input = std::string(1 << 20, 'y');
    EXPECT_EQ(run_process(job).exit_code, 3);
}

TEST(RunProcess, RunsInTheGivenFolderAndFailsToStartInAMissingOne) {
    TempDir dir;
    auto job = shell("pwd");
    job.cwd = dir.path().string();
    // The temporary folder may be reached through a symbolic link, while pwd prints the resolved
    // path, so the expected path is resolved as well.
    EXPECT_EQ(run_process(job).out, std::filesystem::canonical(dir.path()).string() + "\n");

    job.cwd = (dir / "missing").string();
    EXPECT_THROW(run_process(job), std::system_error);
    job.program = (dir / "no-such-program").string();
    // With the missing folder cleared, the missing program is the one reason left for the second
    // throw.
    job.cwd.clear();
    EXPECT_THROW(run_process(job), std::system_error);
}

TEST(RunProcess, ChildGetsTheWholeEnvironmentPlusOverrides) {
    setenv("TIDELANE_INHERITED", "kept", 1);
    setenv("TIDELANE_REPLACED", "old", 1);
    // grep counts the entries the child really received. A count of 1 shows that the override took
    // the place of the old value; two entries of one name would give 2.
    auto job = shell("printf '%s|%s|%s|' \"$TIDELANE_INHERITED\" \"$TIDELANE_REPLACED\" \"$TIDELANE_NEW\"; "
                      "env | grep -c '^TIDELANE_REPLACED='");
    job.env_overrides = {{"TIDELANE_REPLACED", "new"}, {"TIDELANE_NEW", "added"}};
    auto outcome = run_process(job);
    unsetenv("TIDELANE_INHERITED");
    unsetenv("TIDELANE_REPLACED");
    EXPECT_EQ(outcome.out, "kept|new|added|1\n");
}

TEST(RunProcess, TimeOutKillsAndReapsTheChildAtOnce) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    struct Case {
        const char* name;
        std::string script;
    };
    // The second child closes its output first, so the wait after end of output is covered.
    const Case cases[] = {
        {"writing", "echo $$ > " + testutil::q(pid_file) + "; echo partial; exec sleep 30"},
        {"silent", "echo $$ > " + testutil::q(pid_file) + "; exec sleep 30 >&- 2>&-"},
    };
    // Both scripts store the shell's pid and then exec sleep. exec keeps the pid, so the file
    // names the very process that must be gone after the run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = Clock::now();
        auto outcome = run_process(shell(c.script, std::chrono::milliseconds(300)));
        auto took = Clock::now() - start;
        EXPECT_TRUE(outcome.timed_out);
        // The first script printed "partial" before the limit, so this also fixes that a timed-out
        // run hands back no partial output.
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(5));
        // A killed child that nobody waited for would keep its pid as a zombie, so a missing pid
        // means it was reaped too.
        int pid = std::stoi(testutil::read_file(pid_file));
        EXPECT_FALSE(gittest::process_exists(pid));
    }
}

TEST(RunProcess, TimeOutEndsWhatTheChildStartedToo) {
    TempDir dir;
    // $! is the pid of the background sleep, and the shell's wait keeps the direct child alive
    // until the 300 ms limit.
    const std::string pid_file = (dir / "grandchild").string();
    // The grandchild lets go of the pipes, so only the end of the group can end it.
    const auto outcome = run_process(shell("sleep 30 >/dev/null 2>&1 & echo $! > " + testutil::q(pid_file) +
                                               "; wait",
                                           std::chrono::milliseconds(300)));
    EXPECT_TRUE(outcome.timed_out);
    // Ended, though perhaps not reaped yet by whoever adopted it.
    const std::string stat_file = "/proc/" + testutil::read_file(pid_file).substr(0, testutil::read_file(pid_file).find('\n')) + "/stat";
    // The first three fields of the stat file are pid, name and state, as in "4711 (sleep) S". A
    // vanished file makes the read fail and a state of Z is a zombie; both count as ended.
    const auto running = [&] {
        std::ifstream in(stat_file);
        std::string pid, name, state;
        return static_cast<bool>(in >> pid >> name >> state) && state != "Z";
    };
    // Polls up to 100 times, 10 ms apart, which gives the kernel about one second to finish the
    // kill.
    for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running());
}

// $$ is the shell itself, so it dies by the signal: SIGTERM, 15, becomes -15. Ordinary exit codes
// are never negative, so the two cannot be confused.
TEST(RunProcess, SignalDeathGivesTheNegativeSignalNumber) {
    EXPECT_EQ(run_process(shell("kill -TERM $$")).exit_code, -SIGTERM);
    EXPECT_EQ(run_process(shell("kill -KILL $$")).exit_code, -SIGKILL);
}

TEST(RunProcess, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    // A child inherits both ignored signals and the blocked mask, even across exec. Setting them
    // here means the child can start clean only if the runner resets them.
    struct sigaction ignore {}, old_pipe {}, old_term {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGTERM, &ignore, &old_term);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    ProcessSpec job;
    job.program = "/bin/grep";
    job.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
    auto outcome = run_process(job);

    // Undone before the checks, so a failed expectation leaves no changed signal settings for
    // later tests.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);

    std::istringstream lines(outcome.out);
    std::string line;
    // Starting with all bits set makes a line missing from the output fail the checks below
    // instead of passing as zero.
    unsigned long long ignored = ~0ull, blocked = ~0ull;
    while (std::getline(lines, line)) {
        auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        if (line.rfind("SigIgn", 0) == 0) ignored = mask;
        if (line.rfind("SigBlk", 0) == 0) blocked = mask;
    }
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so its bit is 1 << 12, shown as
    // 1000 in hexadecimal.
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(ignored & (bit(SIGINT) | bit(SIGTERM) | bit(SIGPIPE)), 0u) << outcome.out;
    EXPECT_EQ(blocked, 0u) << outcome.out;
}

TEST(RunProcess, LeavesNoDescriptorOrChildBehindOnAnyPath) {
    TempDir dir;
    // Counted before the runs, which then cover success, a non-zero exit, a time-out and a failed
    // start. One descriptor left open by one of them changes the count.
    int before = gittest::open_descriptor_count();
    run_process(shell("echo fine"));
    run_process(shell("exit 3"));
    run_process(shell("exec sleep 30", std::chrono::milliseconds(50)));
    auto missing_cwd = shell("true");
    missing_cwd.cwd = (dir / "missing").string();
    EXPECT_THROW(run_process(missing_cwd), std::system_error);
    EXPECT_EQ(gittest::open_descriptor_count(), before);

    // No pipe end of the runner leaks into the child: beside its own standard output and error
    // it holds only the pipes that the caller lets every child inherit.
    auto is_pipe = [](const std::filesystem::path& link) {
        std::error_code ec;
        return std::filesystem::read_symlink(link, ec).string().rfind("pipe:", 0) == 0;
    };
    int inheritable_pipes = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        // Descriptors without FD_CLOEXEC survive exec, so these pipes, perhaps handed down by
        // whatever started the tests, are expected in the child. The iterator's own descriptor is
        // a folder and is not counted.
        if (fd > 2 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 && is_pipe(entry.path())) ++inheritable_pipes;
    }
    ProcessSpec list;
    list.program = "/usr/bin/find";
    // find lists its own open descriptors whose link target starts with "pipe:", printing each
    // number on a line.
    list.args = {"/proc/self/fd/", "-mindepth", "1", "-lname", "pipe:*", "-printf", "%f\n"};
    auto listing = run_process(list).out;
    std::istringstream fds(listing);
    int child_pipes = 0;
    for (int fd; fds >> fd;)
        if (fd > 2) ++child_pipes;
    EXPECT_EQ(child_pipes, inheritable_pipes) << listing;
    // Its standard output is a pipe and must be listed. Without this, an empty listing would give
    // a count of 0 and could pass the comparison above.
    EXPECT_NE(listing.find("1\n"), std::string::npos) << listing;

    errno = 0;
    // With WNOHANG, 0 would mean a child still runs and a pid would mean one was left unreaped.
    // Only -1 with ECHILD says there is no child at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(FindOnPath, FirstExecutableRegularFileInPathOrder) {
    TempDir dir;
    auto make = [&](const std::string& rel, mode_t mode) {
        testutil::write_file(dir / rel, "#!/bin/sh\n");
        chmod((dir / rel).c_str(), mode);
    };
    make("a/tool", 0644);                                  // not executable
    std::filesystem::create_directories(dir / "b/tool");   // a folder
    make("c/tool", 0755);
    make("d/tool", 0755);
    auto p = [&](const std::string& rel) { return (dir / rel).string(); };
    {
        // The first two folders hold a file without execute permission and a folder of the same
        // name; both must be passed over. c then wins over d because it comes earlier.
        gittest::ScopedPath path(p("a") + ":" + p("b") + ":" + p("c") + ":" + p("d"));
        EXPECT_EQ(find_on_path("tool"), p("c/tool"));
        EXPECT_EQ(find_on_path("absent-tool"), std::nullopt);
    }
    {
        gittest::ScopedCwd cwd(dir.path());
        gittest::ScopedPath path("d");  // relative entry: the result is absolute all the same
        EXPECT_EQ(find_on_path("tool"), std::filesystem::canonical(dir / "d/tool").string());
    }
}

}  // namespace
