#include "cli/cli.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <type_traits>

#include "cli/cli_args.h"
#include "cli/live_view.h"
#include "cli/status_report.h"
#include "config/config.h"
#include "config/link_options.h"
#include "errors.h"
#include "log/daily_log_file.h"
#include "log/log_line_format.h"
#include "log/logging.h"
#include "pipeline/daemon.h"
#include "pipeline/fetcher.h"
#include "pipeline/pusher.h"
#include "pipeline/run_watch.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "transfer/manifest.h"
#include "util/escape_controls.h"
#include "util/failure_text.h"
#include "util/local_clock.h"
#include "util/path_text.h"
#include "util/short_list.h"

namespace tidelane {
namespace {

// The configured log folder; absent or empty means none (the loader has refused other types).
std::optional<std::string> log_folder_of(const SyncConfig& cfg) {
    auto it = cfg.find("log_folder");
    if (it == cfg.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

int exit_code_of(const std::vector<RepoResult>& results) { return count_errors(results) > 0 ? 1 : 0; }

// The shortest text that reads back as the same number, with at least one digit after the point.
std::string shortest_decimal(double value) {
    std::string s = fmt::format("{}", value);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// A fetch that wrote a bundle succeeded as plainly as a push that applied some: both show "+".
std::string icon_of(const std::string& key) {
    if (key == "ok" || key == "full" || key == "incremental" || key == "full-fallback" || key == kRefsOnlyType)
        return "+";
    if (key == "error") return "!";
    if (key == "dry-run") return "~";
    if (key == "no-change") return "=";
    return "?";
}

// "  소요 시간 12.3초 (오래 걸린 repo: core 8.1초, web 3.0초, api 0.4초)": the run's wall time and
// the slowest repositories, so that an operator sees where a slow cycle goes.
std::string time_line(double wall_seconds, std::vector<RepoResult> results) {
    constexpr std::size_t kSlowestShown = 3;
    std::stable_sort(results.begin(), results.end(),
                     [](const RepoResult& a, const RepoResult& b) { return a.seconds > b.seconds; });
    std::vector<std::string> slowest;
    for (std::size_t i = 0; i < std::min(kSlowestShown, results.size()); ++i)
        slowest.push_back(fmt::format("{} {:.1f}초", util::escape_controls(results[i].repo), results[i].seconds));
    if (slowest.empty()) return fmt::format("  소요 시간 {:.1f}초\n", wall_seconds);
    return fmt::format("  소요 시간 {:.1f}초 (오래 걸린 repo: {})\n", wall_seconds, fmt::join(slowest, ", "));
}

// The shape `fetch` and `push` share: configuration, logging, one run of the worker, the summary.
template <typename Worker>
int run_pipeline(const CliArgs& args, const std::string& action, SharedFolderUse shared_folder) {
    SyncConfig cfg = load_config(args.config, Folders::leave);
    // Checked before anything is made, so that a push without its shared folder leaves no trace;
    // the fetch side makes a missing one once logging is set up, to say so.
    const bool shared_must_exist = shared_folder == SharedFolderUse::must_exist;
    if (shared_must_exist) prepare_shared_folder(cfg, shared_folder);
    // A dry run makes no folder, so it logs to a file only where the folder is there already.
    if (!args.dry_run) create_local_folders(cfg);
    std::optional<std::string> log_folder = log_folder_of(cfg);
    std::error_code ec;
    if (args.dry_run && log_folder && !std::filesystem::is_directory(util::path_of(*log_folder), ec))
        log_folder.reset();
    LiveView view;
    setup_logging(args.verbose, log_folder, view.console_sink());
    warn_unknown_keys(cfg);
    if (!shared_must_exist) prepare_shared_folder(cfg, shared_folder);
    if (args.jobs) cfg["jobs"] = *args.jobs;
    const auto started = std::chrono::steady_clock::now();
    RunWatch watch(cfg, std::is_same_v<Worker, Fetcher> ? "fetch" : "push", args.dry_run);
    return watch.watching([&] {
        Worker worker = [&] {
            if constexpr (std::is_same_v<Worker, Fetcher>) return Worker(cfg, args.dry_run, args.repo, args.full);
            else return Worker(cfg, args.dry_run, args.repo);
        }();
        auto results = worker.run();
        view.end();
        platform::throw_if_interrupted();
        _print_results(action, results, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        watch.finish(results, worker.manifest);
        // A --repo that names no entry did nothing that was asked: a failure, not a success.
        if (args.repo && results.empty()) return 1;
        return exit_code_of(results);
    });
}

void report_unexpected(const std::string& report) {
    std::fflush(stdout);
    std::fprintf(stderr, "예기치 않은 오류로 중단합니다.\n%s\n", report.c_str());
}

int dispatch(const CliArgs& args) {
    if (args.command == "fetch") return cmd_fetch(args);
    if (args.command == "push") return cmd_push(args);
    if (args.command == "status") return cmd_status(args);
    return cmd_run(args);
}

}  // namespace

void setup_logging(bool verbose, const std::optional<std::string>& log_folder, spdlog::sink_ptr console) {
    std::vector<spdlog::sink_ptr> sinks{console ? std::move(console) : std::make_shared<spdlog::sinks::stdout_sink_mt>()};
    if (log_folder && !log_folder->empty()) {
        const std::filesystem::path folder = util::path_of(*log_folder);
        std::filesystem::create_directories(folder);
        sinks.push_back(std::make_shared<DailyLogFile>(folder));
    }
    for (auto& sink : sinks) sink->set_formatter(log_line_format());
    logging::shared_sink()->set_sinks(std::move(sinks));
    logging::set_level(verbose ? spdlog::level::debug : spdlog::level::info);
}

void _print_results(const std::string& action, const std::vector<RepoResult>& results,
                    std::optional<double> wall_seconds) {
    const size_t ok = count_ok(results);
    const size_t failed = count_errors(results);
    std::string out = fmt::format("\n{} 결과: {} 성공, {} 실패, {} 기타\n", action, ok, failed,
                                  results.size() - ok - failed);
    // One line per result: names and error texts (git's output among them) come from outside.
    using util::escape_controls;
    for (const auto& r : results) {
        std::string extra;
        if (r.bundle && !r.bundle->empty())
            extra = fmt::format(" -> {} ({}, {} MB)", escape_controls(*r.bundle), r.type.value_or(""),
                                shortest_decimal(r.size_mb.value_or(0.0)));
        else if (r.bundles_processed)
            extra = fmt::format(" -> {}개 번들 처리", *r.bundles_processed);
        else if (r.error && !r.error->empty())
            extra = " -> " + escape_controls(*r.error);
        if (!r.diverged.empty()) {
            std::vector<std::string> shown;
            for (const auto& d : r.diverged) shown.push_back(escape_controls(diverged_text(d)));
            extra += fmt::format(" (폐쇄망에서 갈라진 ref: {})", util::join_shortened(shown));
        }
        out += fmt::format("  [{}] {}{}\n", icon_of(r.type.value_or(r.status)), escape_controls(r.repo), extra);
    }
    if (wall_seconds) out += time_line(*wall_seconds, results);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

int cmd_fetch(const CliArgs& args) {
    return run_pipeline<Fetcher>(args, "Fetch",
                                 args.dry_run ? SharedFolderUse::may_be_missing : SharedFolderUse::create);
}

int cmd_push(const CliArgs& args) { return run_pipeline<Pusher>(args, "Push", SharedFolderUse::must_exist); }

int cmd_status(const CliArgs& args) {
    SyncConfig cfg = load_config(args.config, Folders::leave);
    setup_logging(args.verbose, std::nullopt);
    warn_unknown_keys(cfg);
    prepare_shared_folder(cfg, SharedFolderUse::must_exist);
    ManifestManager manifest(record_folder(cfg));
    print_status_report(manifest, args.json, link_kind(cfg) == Link::one_way);
    return 0;
}

int cmd_run(const CliArgs& args) {
    SyncConfig cfg = load_config(args.config);
    setup_logging(args.verbose, log_folder_of(cfg));
    warn_unknown_keys(cfg);
    SyncDaemon daemon(args.config, args.mode.value_or("fetch"), args.interval, args.repo);
    daemon.jobs = args.jobs;
    // Past this point SIGINT stops the daemon instead of ending the command.
    platform::throw_if_interrupted();
    daemon.start();
    return 0;
}

void main(int argc, char** argv) {
    platform::prepare_console();
    ParseOutcome parsed = parse_command_line(platform::command_line_arguments(argc, argv));
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
        case ParseOutcome::Kind::Version:
            std::fputs(parsed.text.c_str(), stdout);
            std::exit(0);
        case ParseOutcome::Kind::UsageError:
            std::fputs(parsed.text.c_str(), stderr);
            std::exit(2);
        case ParseOutcome::Kind::Run: break;
    }

    platform::install_interrupt_handler();
    int code;
    try {
        code = dispatch(parsed.args);
        if (parsed.args.command != "run") platform::throw_if_interrupted();
    } catch (const ConfigError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "설정 오류: %s\n", e.what());
        code = 1;
    } catch (const AlreadyRunning&) {
        // Its log line has said which process holds the folder.
        code = 1;
    } catch (const platform::Interrupted&) {
        std::fflush(stdout);
        std::fputs("\n중단됨.\n", stderr);
        code = 130;
    } catch (const std::exception& e) {
        report_unexpected(util::failure_kind(e) + ": " + util::failure_text(e));
        code = 1;
    } catch (...) {
        report_unexpected(util::kUnknownFailureKind);
        code = 1;
    }
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace tidelane
