#include "pipeline/daemon.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>
#include <typeinfo>
#include <vector>

#include "config/config.h"
#include "errors.h"
#include "log/logging.h"
#include "pipeline/fetcher.h"
#include "pipeline/pusher.h"
#include "pipeline/run_watch.h"
#include "platform/interrupt.h"
#include "platform/signals.h"
#include "types.h"
#include "util/failure_text.h"
#include "util/local_clock.h"
#include "util/short_list.h"

namespace tidelane {
namespace {

// The daemon that the process's signal handler reaches; set by start on the main thread.
std::atomic<SyncDaemon*> g_signal_target{nullptr};
// How long a signalled stop lets the running git go on, from the configuration of the last cycle.
std::atomic<long long> g_stop_grace_ms{30'000};

// Everything a signal handler touches must work without locks.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<SyncDaemon*>::is_always_lock_free);

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("tidelane.daemon");
    return logger;
}

std::string local_now() { return util::format_local(util::local_now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace

SyncDaemon::SyncDaemon(std::string config_path_, std::string mode_, long long interval_minutes_,
                       std::optional<std::string> target_repo_)
    : config_path(std::move(config_path_)),
      mode(std::move(mode_)),
      interval_minutes(interval_minutes_),
      target_repo(std::move(target_repo_)) {}

void SyncDaemon::start() {
    _running = true;
    platform::clear_stop();
    const bool handles_signals = platform::on_main_thread();
    if (handles_signals) {
        g_signal_target.store(this);
        platform::install_stop_signal_handler(&SyncDaemon::_signal_handler);
        // A keyboard interrupt that came before these handlers ends the command as interrupted;
        // left standing, it would make every git run of every cycle fail.
        if (platform::interrupt_requested()) {
            SyncDaemon* self = this;
            g_signal_target.compare_exchange_strong(self, nullptr);
            _running = false;
            throw platform::Interrupted();
        }
    }

    const std::string label = _mode_label();
    log()->info(fmt::format("=== TideLane {} 데몬 시작 (간격: {}분) ===", label, interval_minutes));
    log()->info(fmt::format("설정 파일: {}", config_path));
    log()->info("종료하려면 Ctrl+C를 누르세요.");

    long long cycle = 0;
    while (!_stop_requested()) {
        ++cycle;
        log()->info(fmt::format("--- [Cycle {}] {} 실행 ({}) ---", cycle, label, local_now()));
        try {
            _run_once();
        } catch (const platform::Interrupted&) {
            // A stop ended the cycle; the repository it was at keeps its record as it was.
            log()->info("정지 요청으로 진행 중이던 작업을 끝냈습니다.");
        } catch (const ConfigError& e) {
            log()->error(fmt::format("설정 오류: {}", e.what()));
        } catch (const AlreadyRunning&) {
            // Logged where it was found; the next cycle tries again.
        } catch (const std::exception& e) {
            const std::string text = util::failure_text(e);
            logging::log_lines(*log(), spdlog::level::err,
                               {fmt::format("실행 중 오류 발생: {}", text), fmt::format("{}: {}", util::failure_kind(e), text)});
        } catch (...) {
            log()->error(fmt::format("실행 중 오류 발생: {}", util::kUnknownFailureKind));
        }
        // A stop asked for during the cycle means there is no next run to announce.
        if (_stop_event.load()) continue;
        log()->info(fmt::format("다음 실행: {}분 후", interval_minutes));
        _wait_for_next_cycle();
    }
    log()->info(fmt::format("=== TideLane {} 데몬 종료 ===", label));

    // A stop requested before start would otherwise leave the daemon reported as running.
    _running = false;
    if (handles_signals) {
        SyncDaemon* self = this;
        g_signal_target.compare_exchange_strong(self, nullptr);
    }
}

void SyncDaemon::stop() {
    log()->info("데몬 정지 요청됨...");
    _stop_event = true;
    _running = false;
}

bool SyncDaemon::is_running() const { return _running.load(); }

void SyncDaemon::_signal_handler(int signum) {
    SyncDaemon* daemon = g_signal_target.load();
    if (!daemon) return;
    daemon->_last_signal.store(signum);
    daemon->_stop_event.store(true);
    platform::request_stop(std::chrono::milliseconds(g_stop_grace_ms.load()));
}

bool SyncDaemon::_stop_requested() {
    if (!_stop_event.load()) return false;
    const int signum = _last_signal.load();
    if (signum != 0 && !_signal_logged) {
        log()->info(fmt::format("시그널 {} 수신, 종료합니다...", signum));
        _signal_logged = true;
        stop();
    }
    return true;
}

void SyncDaemon::_wait_for_next_cycle() {
    if (interval_minutes <= 0) return;
    const long long seconds = interval_minutes > LLONG_MAX / 60 ? LLONG_MAX : interval_minutes * 60;
    for (long long i = 0; i < seconds; ++i) {
        if (_stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void SyncDaemon::_run_once() {
    SyncConfig cfg = load_config(config_path);
    if (jobs) cfg["jobs"] = *jobs;
    g_stop_grace_ms.store(std::chrono::duration_cast<std::chrono::milliseconds>(stop_grace(cfg)).count());
    RunWatch watch(cfg, mode);
    watch.watching([&] {
        prepare_shared_folder(cfg, mode == "fetch" ? SharedFolderUse::create : SharedFolderUse::must_exist);
        if (mode == "fetch") {
            Fetcher fetcher(std::move(cfg), false, target_repo);
            _end_cycle(fetcher.run(), fetcher.manifest, watch);
        } else {
            Pusher pusher(std::move(cfg), false, target_repo);
            _end_cycle(pusher.run(), pusher.manifest, watch);
        }
    });
}

void SyncDaemon::_end_cycle(const std::vector<RepoResult>& results, const ManifestManager& manifest, RunWatch& watch) {
    const std::size_t ok = count_ok(results);
    const std::size_t failed = count_errors(results);
    log()->info(fmt::format("실행 완료: {} 성공, {} 실패 / {} 전체", ok, failed, results.size()));
    for (const auto& r : results) {
        if (r.status == "error") log()->warn(fmt::format("  실패: {} - {}", r.repo, r.error.value_or("알 수 없는 오류")));
        if (r.diverged.empty()) continue;
        std::vector<std::string> shown;
        for (const auto& d : r.diverged) shown.push_back(diverged_text(d));
        log()->warn(fmt::format("  폐쇄망에서 갈라진 ref: {} - {}", r.repo, util::join_shortened(shown)));
    }
    watch.finish(results, manifest);
}

std::string SyncDaemon::_mode_label() const { return mode == "fetch" ? "Fetcher" : "Pusher"; }

}  // namespace tidelane
