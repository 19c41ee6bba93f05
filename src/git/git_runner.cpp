/*
 * Starts git as a child process and returns its output as text that can be logged, or throws
 * GitError. _run_git is the centre: it locates the program, builds the command line and
 * environment, runs it, and repeats the run after a pause when a host turned it away. Output is
 * normally decoded first and then redacted, before it reaches a log line, an error text or the
 * result. The progress label is kept per thread, set by GitProgressLabel and read by the runs made
 * while it is in place.
 */
#include "git/git_runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "git/busy_host.h"
#include "git/git_progress.h"
#include "log/logging.h"
#include "log/run_progress.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/scratch_file.h"
#include "platform/text_decode.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tidelane {
namespace {

namespace fs = std::filesystem;

// Git for Windows installed for all users, then for the current user only.
const platform::WindowsInstall kWindowsGit = {
    .machine_wide = {"C:\\Program Files\\Git\\cmd\\git.exe", "C:\\Program Files (x86)\\Git\\cmd\\git.exe"},
    .per_user = "Programs\\Git\\cmd\\git.exe",
};

constexpr const char* kGitNotFound =
    "git을 찾을 수 없습니다. Git이 설치되어 있고 PATH에 등록되어 있는지 확인하세요.\n"
    "  Windows: https://git-scm.com/download/win";

constexpr size_t kStdoutLogChars = 500;

std::shared_ptr<spdlog::logger> log() { return logging::get("tidelane.git_bundle"); }

using util::first_code_points;
using util::replace_all;
using util::trim;

}  // namespace

// Looks at nothing outside its parameters except the fixed install places. _find_git feeds it the
// real PATH, environment and file system.
std::optional<std::string> _choose_git(const std::optional<std::string>& path_hit, bool windows,
                                       const std::optional<std::string>& local_app_data,
                                       const std::function<bool(const std::string&)>& is_file) {
    return platform::choose_program(path_hit, windows, kWindowsGit, local_app_data, is_file);
}

std::string _find_git() {
    const auto found = _choose_git(platform::find_on_path("git"), platform::kIsWindows,
                                   platform::environment_variable("LOCALAPPDATA"), [](const std::string& p) {
                                       // With an error code, a path that cannot be examined counts
                                       // as no file instead of throwing.
                                       std::error_code ec;
                                       return fs::is_regular_file(util::path_of(p), ec);
                                   });
    if (!found) throw GitError(kGitNotFound);
    return *found;
}

namespace {

// The repository whose git runs report their progress: each worker of a run has its own.
thread_local std::string g_progress_repo;

// Leaves out a part that is zero: 45 seconds gives "45초", 120 gives "2분" and 125 gives "2분 5초".
std::string elapsed_text(std::chrono::seconds elapsed) {
    const long long minutes = elapsed.count() / 60;
    const long long seconds = elapsed.count() % 60;
    if (minutes == 0) return fmt::format("{}초", seconds);
    return seconds == 0 ? fmt::format("{}분", minutes) : fmt::format("{}분 {}초", minutes, seconds);
}

// Wider than with_progress_flag: every bundle subcommand gets the periodic log line, but "bundle
// verify" gets no --progress.
bool reports_progress(const std::string& command) {
    return command == "clone" || command == "fetch" || command == "push" || command == "bundle";
}

}  // namespace

// The label in force before is kept and put back by the destructor, so labels may nest. They must
// end in reverse order, on the thread that made them.
GitProgressLabel::GitProgressLabel(std::string repo) : previous_(std::exchange(g_progress_repo, std::move(repo))) {}

GitProgressLabel::~GitProgressLabel() { g_progress_repo = std::move(previous_); }

std::string _mask_url(const std::string& url) {
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    size_t at = url.find('@', scheme_end + 3);
    if (at == std::string::npos) return url;
    return url.substr(0, scheme_end) + "://***@" + url.substr(at + 1);
}

std::string _redact_userinfo(std::string text, const std::vector<std::string>& args,
                             const std::vector<std::string>& secrets) {
    // Secrets go first, wherever they stand in the text. The user-info of each URL argument
    // follows, as git may repeat it outside a URL.
    for (const auto& secret : secrets) replace_all(text, secret, "***");
    for (const auto& arg : args) {
        size_t scheme_end = arg.find("://");
        if (scheme_end == std::string::npos) continue;
        size_t start = scheme_end + 3;
        size_t at = arg.find('@', start);
        if (at == std::string::npos || at == start) continue;
        std::string userinfo = arg.substr(start, at - start);
        replace_all(text, userinfo, "***");
        // Git may show the user name alone; the password must not survive that either.
        size_t colon = userinfo.find(':');
        if (colon != std::string::npos) replace_all(text, userinfo.substr(colon + 1), "***");
    }
    return text;
}

std::string _decode_output(std::string_view data) {
    // The order of the attempts matters: UTF-8 is strict enough to be tested first, while many
    // UTF-8 byte sequences would also pass as CP949 and come out as wrong characters. The last
    // resort puts replacement characters where bytes do not decode.
    if (data.empty()) return {};
    if (platform::is_valid_utf8(data)) return std::string(data);
    if (auto korean = platform::decode_cp949(data)) return *korean;
    return platform::decode_utf8_replacing(data);
}

GitRunOptions network_options(const GitRemote& remote) {
    GitRunOptions options{.input = std::nullopt, .env = remote.env, .secrets = remote.secrets, .failure_is_error = true};
    // Left empty by the remote, this also turns off the tracing and the retries in _run_git.
    options.retry_pause_second = remote.pause_second;
    return options;
}

namespace {

// The command line after the program: each setting as "-c name=value" before the command.
std::vector<std::string> command_line(const std::vector<std::string>& args, const GitSettings& settings, bool relay) {
    std::vector<std::string> line;
    for (const auto& [name, value] : settings) {
        line.push_back("-c");
        line.push_back(name + "=" + value);
    }
    // The flag is placed in the bare arguments, before they join the settings, because
    // with_progress_flag expects the command in front. The settings themselves must precede the
    // command, since -c is an option of git and not of its commands.
    const std::vector<std::string> command = relay ? with_progress_flag(args) : args;
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// What a host asked in a Retry-After header, from the trace of the run it turned away. Git shows
// response headers only in such a trace; it keeps credentials out of it, and nothing of it but
// this number is used.
std::optional<long long> asked_pause(const std::filesystem::path& trace) {
    // 4 << 20 is 4,194,304 bytes, or 4 MiB.
    constexpr std::size_t kLongestTrace = std::size_t{4} << 20;
    try {
        return retry_after_seconds(platform::read_regular_file(trace, kLongestTrace));
    } catch (const std::exception&) {
        // A trace that cannot be read counts as a host that named no pause. It must not hide git's
        // own failure.
        return std::nullopt;
    }
}

// One WARNING for a run the host turned away: the repository, git's last word, the pause, the next try.
void warn_host_pause(const std::string& command, std::string_view git_said, long long pause, int next_attempt) {
    const auto lines = util::split_lines(trim(git_said));
    const std::string_view last = lines.empty() ? std::string_view() : trim(lines.back());
    const std::string label = g_progress_repo.empty() ? std::string() : fmt::format("[{}] ", g_progress_repo);
    log()->warn(fmt::format("{}git {}: 호스트가 요청을 받지 않았습니다 ({}). {} 뒤 다시 시도합니다 ({}/{}번째 시도)", label, command,
                            last, elapsed_text(std::chrono::seconds(pause)), next_attempt, kHostAttempts));
}

}  // namespace

// The limit is handed to each attempt anew, and pauses come on top, so a call with retries can
// last longer than the limit. GitError is thrown when git is not found, on a time-out, and on a
// failing exit unless exit_code_is_result is set.
GitRunResult _run_git(const std::vector<std::string>& args, const std::string& cwd, TimeLimit limit,
                      const GitRunOptions& options) {
    std::string git = _find_git();

    const std::string command = args.empty() ? std::string() : args.front();
    if (!g_progress_repo.empty()) progress::report_step(g_progress_repo, command);
    const bool progress = !g_progress_repo.empty() && reports_progress(command);
    // Verbose runs show git's own meter, so that a slow clone is seen moving, not only alive.
    const bool relay = progress && log()->should_log(spdlog::level::debug);

    platform::ProcessSpec job;
    job.program = git;
    job.args = command_line(args, options.settings, relay);

    GitRunResult result;
    result.args.reserve(job.args.size() + 1);
    result.args.push_back(git);
    result.args.insert(result.args.end(), job.args.begin(), job.args.end());

    std::vector<std::string> shown;
    shown.reserve(result.args.size());
    // The log gets a masked copy, whereas result.args keeps what git really received, credentials
    // included. Callers must not print result.args as it is.
    for (const auto& element : result.args)
        shown.push_back(_redact_userinfo(_mask_url(element), {}, options.secrets));
    log()->debug(fmt::format("실행: {} (cwd={})", fmt::join(shown, " "), cwd.empty() ? "None" : cwd));

    job.cwd = cwd;
    // With prompts off, git fails instead of waiting for a password until the time limit. The
    // fixed locale keeps its messages in English, which is_progress_line and
    // PushedRef::lease_broken match word by word.
    job.env_overrides = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C.UTF-8"}};
    job.env_overrides.insert(job.env_overrides.end(), options.env.begin(), options.env.end());
    // Marks where the settings shared by all attempts end. Each attempt cuts the list back to this
    // size, so the trace variables of the one before do not pile up.
    const std::size_t fixed_env = job.env_overrides.size();
    job.timeout = limit.duration();
    if (progress) {
        job.progress_every = options.progress_every;
        // The label is copied in because g_progress_repo is thread-local and would read
        // differently on another thread.
        job.on_progress = [repo = g_progress_repo, command](std::chrono::seconds elapsed) {
            log()->info(fmt::format("[{}] {} 진행 중 ({} 경과)", repo, command, elapsed_text(elapsed)));
        };
    }
    // Relayed lines reach the log before the run ends, so each one is decoded and redacted here on
    // its own.
    GitProgressRelay relay_lines([&, repo = g_progress_repo](const std::string& line) {
        log()->debug(fmt::format("[{}] git {}: {}", repo, command,
                                 _redact_userinfo(_decode_output(line), args, options.secrets)));
    });
    if (relay) job.on_error_output = [&relay_lines](std::string_view piece) { relay_lines.feed(piece); };
    job.input = options.input;

    platform::ProcessOutcome outcome;
    std::string err;
    for (int attempt = 1;; ++attempt) {
        // Each attempt has its own trace, so a Retry-After header from an earlier one is not read
        // again. It is declared inside the loop and must live until asked_pause has read it.
        std::optional<platform::ScratchFile> trace;
        job.env_overrides.resize(fixed_env);
        if (options.retry_pause_second) {
            trace.emplace("tidelane-http-trace");
            job.env_overrides.insert(job.env_overrides.end(), {{"GIT_TRACE_CURL", trace->path().string()},
                                                               {"GIT_TRACE_CURL_NO_DATA", "1"},
                                                               {"GIT_TRACE_REDACT", "1"}});
        }
        outcome = platform::run_process(job);
        // The meter lines go before the text is used further, or they would fill the error message
        // and the stderr_text given to the caller.
        if (relay) outcome.err = without_progress_lines(outcome.err);
        // A time-out is not retried, whatever git had written by then.
        if (outcome.timed_out) throw GitError(fmt::format("git {} 타임아웃 ({}초)", command, limit.seconds));
        err = _redact_userinfo(_decode_output(outcome.err), args, options.secrets);
        // Leaves the loop on success, for a run without retries, and for a failure that is not the
        // host's refusal. A failure that leaves here is handled below.
        if (outcome.exit_code == 0 || !trace || !host_turned_away(err)) break;
        const auto pause = host_pause_seconds(attempt, asked_pause(trace->path()));
        // No pause means no further try, and the last failure stands.
        if (!pause) break;
        warn_host_pause(command, err, *pause, attempt + 1);
        if (options.before_retry) options.before_retry();
        // The pause is a count multiplied by the length of a second: 5 with 1000 ms waits 5
        // seconds, with 10 ms only 50 ms.
        platform::pause_unless_interrupted(*pause * *options.retry_pause_second);
    }

    // Raw output is moved out untouched, because replacing or decoding bytes would change its
    // length.
    std::string out = options.raw_output ? std::move(outcome.out)
                                         : _redact_userinfo(_decode_output(outcome.out), args, options.secrets);

    if (outcome.exit_code != 0) {
        std::string_view trimmed = trim(err);
        const std::string line = fmt::format("Git 오류 (rc={}): {}", outcome.exit_code, trimmed);
        // failure_is_error only lowers the log level, and the GitError below is still thrown. It
        // is exit_code_is_result that suppresses the exception and leaves the judgement to the
        // caller.
        if (options.failure_is_error && !options.exit_code_is_result) log()->error(line);
        else log()->debug(line);
        if (!options.exit_code_is_result) throw GitError(fmt::format("git {} 실패: {}", command, trimmed));
    }
    std::string_view trimmed_out = trim(out);
    // Raw output has not been redacted and private output may hold stored credentials, so both
    // stay out of the log. Other output is cut to its first 500 code points.
    if (!trimmed_out.empty() && !options.private_output && !options.raw_output)
        log()->debug(fmt::format("stdout: {}", first_code_points(trimmed_out, kStdoutLogChars)));

    result.returncode = outcome.exit_code;
    result.stdout_text = std::move(out);
    result.stderr_text = std::move(err);
    return result;
}

}  // namespace tidelane
