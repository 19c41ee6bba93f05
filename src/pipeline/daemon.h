#pragma once
// `run`: one side of the transfer repeated every N minutes until a signal or stop() ends it.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace tidelane {

class ManifestManager;
class RunWatch;

class SyncDaemon {
public:
    SyncDaemon(std::string config_path, std::string mode, long long interval_minutes = 30,
               std::optional<std::string> target_repo = {});
    void start();
    void stop();
    bool is_running() const;

    std::string config_path;
    std::string mode;
    long long interval_minutes;
    std::optional<std::string> target_repo;
    std::optional<int> jobs;  // overrides the configuration's `jobs` in every cycle

private:
    static void _signal_handler(int signum);
    void _run_once();
    // The cycle's summary in the log, then its end for those who watch it.
    void _end_cycle(const std::vector<RepoResult>& results, const ManifestManager& manifest, RunWatch& watch);
    // The loop's test of the stop request; writes the lines of a recorded signal first.
    bool _stop_requested();
    void _wait_for_next_cycle();
    std::string _mode_label() const;

    std::atomic<bool> _stop_event{false};
    std::atomic<bool> _running{false};
    // Written only by the signal handler, read only by the loop; 0 while no signal has come.
    std::atomic<int> _last_signal{0};
    bool _signal_logged = false;
};

}  // namespace tidelane
