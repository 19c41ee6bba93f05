#pragma once
// Fixtures of the git layer's tests: captured log lines and a fake git first on PATH.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_util.h"

namespace gittest {

// Every log record as "level|message", DEBUG included.
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l|%v", spdlog::level::debug) {}
};

// Sets PATH while it lives and restores the previous value.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// A shell script called git, alone in its own folder, put in front of PATH while it lives.
// The real git stays reachable as REAL_GIT inside the script.
class FakeGit {
public:
    explicit FakeGit(const std::string& body);
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path program() const { return dir_ / "git"; }

private:
    testutil::TempDir dir_;
    std::unique_ptr<ScopedPath> path_;
};

// Changes the process's working folder while it lives.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

// The git runs among the captured log lines, as their command lines without the program.
std::vector<std::string> git_runs(const LogCapture& logs);

// Path of the real git, found once before any test changes PATH.
std::string real_git();

// Whether the process with this id still exists (not even as a zombie).
bool process_exists(int pid);

// Number of open descriptors of this process.
int open_descriptor_count();

// A repository with one commit per message on branch main, made with the real git.
void make_repo_with_commits(const std::filesystem::path& dir, const std::vector<std::string>& messages);

// Object id of a revision in a repository, by the real git.
std::string rev_parse(const std::filesystem::path& repo, const std::string& rev);

// Every file below `dir` whose bytes contain `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& dir,
                                                    const std::string& needle);

// The text of the GitError that `run` raises; fails the test when it raises none.
std::string git_error_text(const std::function<void()>& run);

}  // namespace gittest
