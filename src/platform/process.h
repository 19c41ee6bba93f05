#pragma once
// Runs one child program without a shell and captures both output streams whole.
// Our own because no packaged library waits, drains and kills the way git runs need it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidelane::platform {

// Whether this build runs on Windows, where programs have standard install locations besides PATH.
inline constexpr bool kIsWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

struct ProcessOutcome {
    bool timed_out = false;  // killed at the deadline; out/err are then empty
    int exit_code = 0;       // on POSIX, -N when ended by signal N
    std::string out;
    std::string err;
};

struct ProcessSpec {
    std::string program;                 // absolute path; no PATH search here
    std::vector<std::string> args;       // without the program itself
    std::string cwd;                     // empty: the caller's working folder
    std::vector<std::pair<std::string, std::string>> env_overrides;  // added to a full copy
    std::chrono::milliseconds timeout{300000};
    std::optional<std::string> input;    // the child's standard input when given
    // Called every `progress_every` while the child runs, with the time it has run so far, so that
    // a long run is seen to be alive.
    std::function<void(std::chrono::seconds)> on_progress;
    std::chrono::seconds progress_every{30};
    // Called with each piece of the child's standard error as it arrives (on Windows from a
    // reader thread), besides its collection whole in the outcome; pieces end anywhere.
    std::function<void(std::string_view)> on_error_output;
};

// Without `input`, standard input is shared with the caller. Throws std::system_error when the child cannot be
// started (including a missing working folder), and Interrupted when SIGINT arrives while the
// child runs (the child is killed and reaped first).
ProcessOutcome run_process(const ProcessSpec& job);

// This process's id, as other processes see it.
long current_process_id();

// Where a program is installed on Windows when PATH does not name it.
struct WindowsInstall {
    std::vector<std::string> machine_wide;  // full paths, tried first, in order
    std::string per_user;                   // below %LOCALAPPDATA%, tried last
};

// The program to start: the PATH hit when there is one, else (on Windows only) the first of the
// install locations that `is_file` accepts. `local_app_data` is the value of LOCALAPPDATA; unset,
// empty or not an absolute path, it adds no location (a relative one would name a program in
// whatever folder the run starts in).
std::optional<std::string> choose_program(const std::optional<std::string>& path_hit, bool windows,
                                          const WindowsInstall& install,
                                          const std::optional<std::string>& local_app_data,
                                          const std::function<bool(const std::string&)>& is_file);

// The value of the environment variable `name`, as UTF-8; nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

// First executable regular file called `name` in the folders of PATH.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace tidelane::platform
