// Overhead of the git runner: 200 runs of `git --version` through _run_git against the same
// runs through a bare posix_spawn + waitpid loop, in one process run. Target ratio: <= 1.10.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "git/git_bundle.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 200;

double plain_spawn_seconds(const std::string& git, int runs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(git.c_str()), const_cast<char*>("--version"), nullptr};
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        pid_t pid;
        if (posix_spawn(&pid, git.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::perror("posix_spawn");
            std::exit(1);
        }
        int status;
        waitpid(pid, &status, 0);
    }
    std::chrono::duration<double> took = Clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    return took.count();
}

double run_git_seconds(int runs) {
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) tidelane::_run_git({"--version"});
    std::chrono::duration<double> took = Clock::now() - start;
    return took.count();
}

}  // namespace

int main() {
    const std::string git = tidelane::_find_git();
    // Warm both paths once so neither pays for the first load of git alone.
    plain_spawn_seconds(git, 10);
    run_git_seconds(10);
    double baseline = plain_spawn_seconds(git, kRuns);
    double runner = run_git_seconds(kRuns);
    std::printf("posix_spawn+waitpid: %d runs in %.3f s\n", kRuns, baseline);
    std::printf("_run_git:            %d runs in %.3f s\n", kRuns, runner);
    std::printf("ratio: %.3f (target <= 1.10)\n", runner / baseline);
    return 0;
}
