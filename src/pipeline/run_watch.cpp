/*
 * Gathers from the configuration, before the run, what its watchers need, and tells them the
 * outcome afterwards. Both endings, finish and fail, fill a RunOutcome and hand it to _tell, which
 * adds the side and the times, writes the metrics file and then runs the matching event command.
 * The object has to be created just before the run, because its construction sets the start time.
 */
#include "pipeline/run_watch.h"

#include <fmt/format.h>

#include "config/link_options.h"
#include "config/watch_options.h"
#include "log/log_retention.h"
#include "log/logging.h"
#include "pipeline/event_command.h"
#include "pipeline/run_metrics.h"
#include "util/path_text.h"

namespace tidelane {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("tidelane.watch");
    return logger;
}

void remove_old_logs(const SyncConfig& cfg) {
    const auto folder = config_file(cfg, "log_folder");
    const auto days = log_retention_days(cfg);
    // Clean-up needs both a log folder and a retention period; without either, no file is removed.
    if (!folder || !days) return;
    try {
        for (const auto& file : remove_old_log_files(*folder, *days))
            log()->info(fmt::format("보관 기간({}일)이 지난 로그 파일을 지웠습니다: {}", *days, util::shown_path(file)));
    } catch (const std::exception& e) {
        log()->warn(fmt::format("오래된 로그 파일을 정리하지 못했습니다: {}", util::failure_text(e)));
    }
}

}  // namespace

RunWatch::RunWatch(const SyncConfig& cfg, std::string side, bool dry_run)
    : _side(std::move(side)),
      _dry_run(dry_run),
      _started(std::chrono::system_clock::now()),
      _metrics_file(metrics_file(cfg)),
      _on_failure(event_command(cfg, "on_failure")),
      _on_success(event_command(cfg, "on_success")),
      _hook_limit(hook_time_limit(cfg)),
      _one_way(link_kind(cfg) == Link::one_way) {
    const auto pat = cfg.find("pat_env_var");
    // The setting holds the name of a variable, not the token itself; a setting that is missing,
    // empty or not text hides nothing.
    if (pat != cfg.end() && pat->is_string() && !pat->get_ref<const std::string&>().empty())
        _hidden_variables.push_back(pat->get<std::string>());
    // The whole configuration is asked for, not just this run's selection, so that the metrics
    // keep the series of repositories the run leaves out.
    for (const auto& selected : select_repos(cfg, std::nullopt))
        if (selected.name) _configured.push_back(*selected.name);
    if (!_dry_run) remove_old_logs(cfg);
}

void RunWatch::finish(const std::vector<RepoResult>& results, const ManifestManager& manifest) {
    // With nobody to tell, the results and manifest records are not copied at all.
    if (_dry_run || (!_metrics_file && !_on_failure && !_on_success)) return;
    RunOutcome run;
    run.results = results;
    run.records = manifest.get_all_repos();
    run.unpushed = manifest.get_unpushed_repos();
    if (_one_way) run.one_way = one_way_side(run.records);
    _tell(std::move(run));
}

void RunWatch::fail(const std::string& failure) {
    if (_dry_run) return;
    // Results and records stay empty here; the failure text alone makes failed() true.
    RunOutcome run;
    run.failure = failure;
    _tell(std::move(run));
}

void RunWatch::_tell(RunOutcome run) {
    run.side = _side;
    run.started = _started;
    run.ended = std::chrono::system_clock::now();
    if (_metrics_file) {
        try {
            write_run_metrics(*_metrics_file, run, _configured);
        } catch (const std::exception& e) {
            // A metrics failure ends here as a warning, so the event command below still runs.
            log()->warn(fmt::format("메트릭 파일을 쓰지 못했습니다: {} ({})", util::shown_path(*_metrics_file), util::failure_text(e)));
        }
    }
    // A run with no results counts as failed too, and so leads to on_failure.
    const bool failed = run.failed();
    const auto& command = failed ? _on_failure : _on_success;
    if (!command) return;
    // Error texts and paths may hold bytes that are not valid UTF-8. By default dump throws on
    // those; this handler puts a replacement character in their place.
    const std::string document =
        run_document(run).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    run_event_command(failed ? "on_failure" : "on_success", *command, document, _hook_limit, _hidden_variables);
}

}  // namespace tidelane
