#include "git/git_runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "git/git_progress.h"
#include "log/logging.h"
#include "log/run_progress.h"
#include "platform/process.h"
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

std::optional<std::string> _choose_git(const std::optional<std::string>& path_hit, bool windows,
                                       const std::optional<std::string>& local_app_data,
                                       const std::function<bool(const std::string&)>& is_file) {
    return platform::choose_program(path_hit, windows, kWindowsGit, local_app_data, is_file);
}

std::string _find_git() {
    const auto found = _choose_git(platform::find_on_path("git"), platform::kIsWindows,
                                   platform::environment_variable("LOCALAPPDATA"), [](const std::string& p) {
                                       std::error_code ec;
                                       return fs::is_regular_file(util::path_of(p), ec);
                                   });
    if (!found) throw GitError(kGitNotFound);
    return *found;
}

namespace {

// The repository whose git runs report their progress; the process has one working thread.
std::string g_progress_repo;

std::string elapsed_text(std::chrono::seconds elapsed) {
    const long long minutes = elapsed.count() / 60;
    const long long seconds = elapsed.count() % 60;
    if (minutes == 0) return fmt::format("{}초", seconds);
    return seconds == 0 ? fmt::format("{}분", minutes) : fmt::format("{}분 {}초", minutes, seconds);
}

bool reports_progress(const std::string& command) {
    return command == "clone" || command == "fetch" || command == "push" || command == "bundle";
}

}  // namespace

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
    if (data.empty()) return {};
    if (platform::is_valid_utf8(data)) return std::string(data);
    if (auto korean = platform::decode_cp949(data)) return *korean;
    return platform::decode_utf8_replacing(data);
}

GitRunOptions network_options(const GitRemote& remote) {
    return {.input = std::nullopt, .env = remote.env, .secrets = remote.secrets, .failure_is_error = true};
}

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
    job.args = relay ? with_progress_flag(args) : args;

    GitRunResult result;
    result.args.reserve(job.args.size() + 1);
    result.args.push_back(git);
    result.args.insert(result.args.end(), job.args.begin(), job.args.end());

    std::vector<std::string> shown;
    shown.reserve(result.args.size());
    for (const auto& element : result.args)
        shown.push_back(_redact_userinfo(_mask_url(element), {}, options.secrets));
    log()->debug(fmt::format("실행: {} (cwd={})", fmt::join(shown, " "), cwd.empty() ? "None" : cwd));

    job.cwd = cwd;
    job.env_overrides = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C.UTF-8"}};
    job.env_overrides.insert(job.env_overrides.end(), options.env.begin(), options.env.end());
    job.timeout = limit.duration();
    if (progress) {
        job.progress_every = options.progress_every;
        job.on_progress = [repo = g_progress_repo, command](std::chrono::seconds elapsed) {
            log()->info(fmt::format("[{}] {} 진행 중 ({} 경과)", repo, command, elapsed_text(elapsed)));
        };
    }
    GitProgressRelay relay_lines([&, repo = g_progress_repo](const std::string& line) {
        log()->debug(fmt::format("[{}] git {}: {}", repo, command,
                                 _redact_userinfo(_decode_output(line), args, options.secrets)));
    });
    if (relay) job.on_error_output = [&relay_lines](std::string_view piece) { relay_lines.feed(piece); };
    job.input = options.input;
    platform::ProcessOutcome outcome = platform::run_process(job);
    if (relay) outcome.err = without_progress_lines(outcome.err);

    if (outcome.timed_out)
        throw GitError(fmt::format("git {} 타임아웃 ({}초)", command, limit.seconds));

    std::string out = _redact_userinfo(_decode_output(outcome.out), args, options.secrets);
    std::string err = _redact_userinfo(_decode_output(outcome.err), args, options.secrets);

    if (outcome.exit_code != 0) {
        std::string_view trimmed = trim(err);
        const std::string line = fmt::format("Git 오류 (rc={}): {}", outcome.exit_code, trimmed);
        if (options.failure_is_error && !options.exit_code_is_result) log()->error(line);
        else log()->debug(line);
        if (!options.exit_code_is_result) throw GitError(fmt::format("git {} 실패: {}", command, trimmed));
    }
    std::string_view trimmed_out = trim(out);
    if (!trimmed_out.empty() && !options.private_output)
        log()->debug(fmt::format("stdout: {}", first_code_points(trimmed_out, kStdoutLogChars)));

    result.returncode = outcome.exit_code;
    result.stdout_text = std::move(out);
    result.stderr_text = std::move(err);
    return result;
}

}  // namespace tidelane
