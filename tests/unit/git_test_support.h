#pragma once
// Fixtures of the git layer's tests: captured log lines, a fake git first on PATH, and shorter
// git time limits.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_util.h"

namespace gittest {

// Captures every log line as "LEVEL|message" at DEBUG level while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;
    // The lines that start with `prefix`.
    std::vector<std::string> with_prefix(const std::string& prefix) const;
    // Whether any line contains `text`.
    bool any_contains(const std::string& text) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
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

// Every git time limit lasts `unit` per second while it lives.
class ShortTimeLimits {
public:
    explicit ShortTimeLimits(std::chrono::milliseconds unit);
    ~ShortTimeLimits();
    ShortTimeLimits(const ShortTimeLimits&) = delete;
    ShortTimeLimits& operator=(const ShortTimeLimits&) = delete;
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
