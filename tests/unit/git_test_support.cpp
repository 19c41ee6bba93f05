/*
 * Gives the git tests a controlled environment and ways to check what a run left behind. The real
 * git is looked up once at start-up, and both the repository helpers and the fake script use that
 * path, so they work whatever PATH holds later. ScopedPath and ScopedCwd change state of the whole
 * process and restore it in their destructors, so nested ones must end in reverse order.
 */
#include "git_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "git/git_bundle.h"
#include "log/logging.h"
#include "platform/process.h"

namespace gittest {
namespace {

namespace fs = std::filesystem;

const std::string g_real_git = tidelane::platform::find_on_path("git").value_or("/usr/bin/git");

}  // namespace

ScopedPath::ScopedPath(const std::string& value) {
    // The old value is copied before setenv may replace it; had_ tells an unset PATH from an empty
    // one.
    if (const char* old = std::getenv("PATH")) {
        had_ = true;
        old_ = old;
    }
    setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
    if (had_) setenv("PATH", old_.c_str(), 1);
    else unsetenv("PATH");
}

FakeGit::FakeGit(const std::string& body) {
    testutil::write_file(program(), "#!/bin/sh\nREAL_GIT=" + testutil::q(g_real_git) + "\n" + body + "\n");
    chmod(program().c_str(), 0755);
    // Replaces PATH rather than extending it. path_ is declared after dir_, so PATH is restored
    // before the folder goes.
    path_ = std::make_unique<ScopedPath>(dir_.path().string() + ":/usr/bin:/bin");
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() { fs::current_path(old_); }

std::string real_git() { return g_real_git; }

std::vector<std::string> git_runs(const LogCapture& logs) {
    const std::string prefix = "debug|실행: ";
    std::vector<std::string> out;
    for (auto& line : logs.with_prefix(prefix)) {
        // "debug|실행: /usr/bin/git fetch -q (cwd=/tmp)" gives "fetch -q": the first space after the
        // prefix ends the program, the last " (cwd=" ends the arguments.
        auto rest = line.substr(line.find(' ', prefix.size()) + 1);
        out.push_back(rest.substr(0, rest.rfind(" (cwd=")));
    }
    return out;
}

// Signal 0 only probes. EPERM still means the process exists, and so does a zombie until it is
// waited for.
bool process_exists(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

int open_descriptor_count() {
    int n = 0;
    // The iterator's own descriptor is counted too, so compare two counts rather than rely on one.
    for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void make_repo_with_commits(const fs::path& dir, const std::vector<std::string>& messages) {
    using testutil::q;
    testutil::sh(q(g_real_git) + " init -q -b main " + q(dir.string()));
    for (const auto& m : messages) {
        // The message is also the file's content, so neighbouring messages must differ or git has
        // nothing to commit.
        testutil::write_file(dir / "file.txt", m + "\n");
        testutil::sh(q(g_real_git) + " -C " + q(dir.string()) + " add file.txt && " + q(g_real_git) +
                     " -C " + q(dir.string()) + " commit -q -m " + q(m));
    }
}

std::string rev_parse(const fs::path& repo, const std::string& rev) {
    std::string out = testutil::sh(testutil::q(g_real_git) + " -C " + testutil::q(repo.string()) +
                                   " rev-parse " + testutil::q(rev));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<fs::path> files_containing(const fs::path& dir, const std::string& needle) {
    std::vector<fs::path> hits;
    for (auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(needle) != std::string::npos) hits.push_back(entry.path());
    }
    return hits;
}

std::string git_error_text(const std::function<void()>& run) {
    try {
        run();
    } catch (const tidelane::GitError& e) {
        return e.what();
    }
    // Reached only when run returns normally; an exception of another type passes through to the
    // test.
    ADD_FAILURE() << "no GitError";
    return {};
}

}  // namespace gittest
