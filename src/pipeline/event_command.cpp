/*
 * Describes a finished run as a JSON document and runs a configured command, giving it a text as
 * input. Failing to find or start the command, a timeout and a non-zero exit code are each logged
 * as a warning and not passed on to the caller. The two functions share no state; the caller joins
 * them.
 */
#include "pipeline/event_command.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "config/watch_options.h"
#include "log/logging.h"
#include "platform/process.h"
#include "transfer/manifest.h"
#include "util/escape_controls.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tidelane {
namespace {

using nlohmann::ordered_json;

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("tidelane.watch");
    return logger;
}

// The first line of what the command said on its standard error, cut short.
std::string said(const std::string& err) {
    // The cut is made on the raw text before escaping, so the logged text can be longer than this.
    constexpr std::size_t kMostShown = 200;
    const auto lines = util::split_lines(err);
    for (const auto line : lines) {
        const std::string_view text = util::trim(line);
        if (!text.empty()) return ": " + util::escape_controls(text.substr(0, kMostShown));
    }
    return "";
}

}  // namespace

// ordered_json keeps the members in the order written here. `error` is null when the run has no
// failure text, even if single repositories failed; those are listed in failed_repos.
ordered_json run_document(const RunOutcome& run) {
    ordered_json failed_repos = ordered_json::array();
    for (const auto& r : run.results)
        if (r.status == "error") failed_repos.push_back(r.repo);
    // `seconds` is rounded to milliseconds: 12.34567 becomes 12346 and then 12.346.
    return {{"event", run.failed() ? "failure" : "success"},
            {"side", run.side},
            {"started", manifest_time_text(run.started)},
            {"ended", manifest_time_text(run.ended)},
            {"seconds", std::round(run.seconds() * 1000) / 1000},
            {"total", run.results.size()},
            {"ok", count_ok(run.results)},
            {"failed", count_errors(run.results)},
            {"failed_repos", std::move(failed_repos)},
            {"error", run.failure ? ordered_json(*run.failure) : ordered_json()},
            {"repos", status_objects(run.records, run.unpushed, run.one_way)}};
}

// `command` must hold at least the program, since front() on an empty vector is undefined. The
// elements after it become the arguments.
void run_event_command(const std::string& key, const std::vector<std::string>& command, const std::string& input,
                       std::chrono::seconds limit, const std::vector<std::string>& hidden) {
    const std::string& program = command.front();
    // The log names only the file name, so neither the program's folder nor its arguments appear
    // there.
    const std::string shown = util::escape_controls(util::path_of(program).filename().string());
    // A program given with a folder is used as written, without a PATH search, so a wrong path
    // shows up only when the start fails.
    const std::optional<std::string> found =
        program_names_folder(program) ? std::make_optional(program) : platform::find_on_path(program);
    if (!found) {
        log()->warn(fmt::format("이벤트 명령을 PATH에서 찾을 수 없습니다 ({}: {})", key, shown));
        return;
    }
    platform::ProcessSpec job;
    job.program = *found;
    job.args.assign(command.begin() + 1, command.end());
    job.timeout = limit;
    job.input = input;
    // Replaces the value this process holds under each listed name, for the command only.
    for (const auto& name : hidden) job.env_overrides.emplace_back(name, "");
    platform::ProcessOutcome outcome;
    // Only std::system_error is handled here; any other exception reaches the caller.
    try {
        outcome = platform::run_process(job);
    } catch (const std::system_error& e) {
        log()->warn(fmt::format("이벤트 명령을 시작하지 못했습니다 ({}: {}): {}", key, shown, e.what()));
        return;
    }
    // The time limit is tested before the exit code, so a command that was ended for running too
    // long is reported as such and not as an ordinary failure.
    if (outcome.timed_out)
        log()->warn(fmt::format("이벤트 명령이 시간 제한 {}초 안에 끝나지 않아 종료했습니다 ({}: {})", limit.count(), key, shown));
    else if (outcome.exit_code != 0)
        log()->warn(fmt::format("이벤트 명령이 실패했습니다 ({}: {}, 종료 코드 {}){}", key, shown, outcome.exit_code, said(outcome.err)));
    else
        log()->info(fmt::format("이벤트 명령을 실행했습니다 ({}: {})", key, shown));
}

}  // namespace tidelane
