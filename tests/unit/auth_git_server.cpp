/*
 * Runs the Python git HTTP server as a child process for as long as the object lives. The
 * constructor spawns it with a port file under the root and polls that file until it holds a
 * positive port, which is how the child reports that it listens; url() then builds addresses from
 * that port. A failed start and the destructor share one bounded wait to reap the child.
 */
#include "auth_git_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace testutil {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 15s;
constexpr auto kStopLimit = 5s;

// True when the child has ended (and is reaped) within `limit`.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // With WNOHANG the result is 0 while the child still runs. An error also ends the wait,
        // for instance when the child was already collected and there is nothing left to wait for.
        if (done == pid || done < 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

AuthGitServer::AuthGitServer(const std::filesystem::path& root, const std::string& token,
                             const std::vector<std::string>& options) {
    const std::string script = std::string(TIDELANE_TEST_DIR) + "/support/git_http_server.py";
    const std::string port_file = (root / ".port").string();
    // A file left by an earlier server on this root would otherwise be read below as the port of
    // the new one.
    std::filesystem::remove(port_file);
    std::vector<std::string> args = {"python3", script, "--root", root.string(),
                                     "--token", token,  "--port-file", port_file};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the git HTTP server");

    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        std::ifstream in(port_file);
        if (in >> port_ && port_ > 0) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the git HTTP server ended before listening");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            reaped_within(pid_, kStopLimit);
            pid_ = -1;
            throw std::runtime_error("the git HTTP server did not start in time");
        }
        std::this_thread::sleep_for(10ms);
    }
}

AuthGitServer::~AuthGitServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reaped_within(pid_, kStopLimit)) {
        kill(pid_, SIGKILL);
        reaped_within(pid_, kStopLimit);
    }
}

std::string AuthGitServer::url(const std::string& repo_name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo_name + ".git";
}

}  // namespace testutil
