#pragma once
// Running the git program: found on PATH (and on Windows at its standard places), started with a
// fixed environment and a time limit, its output decoded and every credential redacted.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.h"
#include "types.h"

namespace tidelane {

struct GitRunResult {
    std::vector<std::string> args;  // git's path, then the arguments as git received them, unmasked
    int returncode = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// The program to start: the PATH hit when there is one, else (on Windows only) the first of
// the standard install locations that `is_file` accepts, the per-user one below
// `local_app_data` (the value of LOCALAPPDATA) last.
std::optional<std::string> _choose_git(const std::optional<std::string>& path_hit, bool windows,
                                       const std::optional<std::string>& local_app_data,
                                       const std::function<bool(const std::string&)>& is_file);

std::string _find_git();

// How long one git run may take. Error texts name the limit in whole seconds; tests of time-outs
// give a shorter `second`, so that a 600-second limit passes in well under one.
struct TimeLimit {
    TimeLimit(int whole_seconds, std::chrono::milliseconds length = std::chrono::seconds(1))  // NOLINT
        : seconds(whole_seconds), second(length) {}
    std::chrono::milliseconds duration() const { return seconds * second; }

    int seconds;
    std::chrono::milliseconds second;
};

inline constexpr int kGitTimeLimit = 300;
inline constexpr int kLongGitTimeLimit = 600;  // clones, bundles and pushes of whole repositories

struct GitRunOptions {
    std::optional<std::string> input;                         // git's standard input when given
    std::vector<std::pair<std::string, std::string>> env;     // added to git's environment
    // Shown as "***" in all git says and in the logged command line.
    std::vector<std::string> secrets;
    bool failure_is_error = true;  // false: the caller expects git may fail and judges it itself
    std::chrono::seconds progress_every{30};  // see GitProgressLabel
    // Git's standard output shows stored values, which may carry a credential: it is not logged.
    bool private_output = false;
    // Standard output kept as git wrote it, neither decoded nor redacted: blob contents, whose
    // length must stay what git's header says.
    bool raw_output = false;
    // A git that exits with a failure returns its result (returncode, both outputs) instead of a
    // GitError, for commands whose output tells what failed (a push's per-ref report).
    bool exit_code_is_result = false;
    // Set for a run that reaches a host (see network_options): when the host turns it away, it
    // is tried again after pauses counted in this length of a second (git/busy_host.h).
    std::optional<std::chrono::milliseconds> retry_pause_second{};
    // Called before such a try again, to clear what the failed one left (a half-made clone).
    std::function<void()> before_retry{};
    GitSettings settings{};
};

// While it lives, a clone, fetch, push or bundle that runs longer than GitRunOptions'
// progress_every logs "[<repo>] <command> 진행 중 (<time> 경과)" at that interval, so that a long
// first clone is seen to be alive; a host's turning a run away is logged under that name too. The
// pipelines set it per repository, and it holds for the git runs of the thread that set it.
class GitProgressLabel {
public:
    explicit GitProgressLabel(std::string repo);
    ~GitProgressLabel();
    GitProgressLabel(const GitProgressLabel&) = delete;
    GitProgressLabel& operator=(const GitProgressLabel&) = delete;

private:
    std::string previous_;
};

// The options of a run that reaches `remote`: the environment that hands it the token, the
// token's forms as secrets, and the pauses before a try again when the host turns it away.
GitRunOptions network_options(const GitRemote& remote);

GitRunResult _run_git(const std::vector<std::string>& args, const std::string& cwd = "",
                      TimeLimit limit = kGitTimeLimit, const GitRunOptions& options = {});
std::string _decode_output(std::string_view data);
std::string _mask_url(const std::string& url);

// `text` with the user-info of every URL among `args`, and every one of `secrets`, replaced by
// "***" wherever it occurs, so that what git echoes of a credential never reaches a log line or
// an error text.
std::string _redact_userinfo(std::string text, const std::vector<std::string>& args,
                             const std::vector<std::string>& secrets = {});

}  // namespace tidelane
