#pragma once
// What every run of `fetch` or `push` and every daemon cycle does for those who watch it: at its
// start the log folder loses its old daily files; at its end the metrics file is written and the
// event command (`on_failure` or `on_success`) is run. None of it can fail the transfer: what
// goes wrong here is a WARNING. A dry run tells nobody and removes nothing.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "errors.h"
#include "pipeline/run_outcome.h"
#include "platform/interrupt.h"
#include "transfer/manifest.h"
#include "util/failure_text.h"

namespace tidelane {

class RunWatch {
public:
    // `side`: "fetch" or "push".
    RunWatch(const SyncConfig& cfg, std::string side, bool dry_run = false);

    // After the run, with its results and the manifest it recorded them in.
    void finish(const std::vector<RepoResult>& results, const ManifestManager& manifest);
    // A run that ended before its results, with the failure's text.
    void fail(const std::string& failure);

    // Returns what `run` returns (it calls finish); a failure that ends it is told through fail
    // and passes on. An interrupt, or another run holding the lock (which tells its own end), is
    // told nothing.
    template <typename Run>
    auto watching(Run&& run) {
        try {
            return run();
        } catch (const platform::Interrupted&) {
            throw;
        } catch (const AlreadyRunning&) {
            throw;
        } catch (const std::exception& e) {
            fail(util::failure_text(e));
            throw;
        }
    }

private:
    void _tell(RunOutcome run);

    std::string _side;
    bool _dry_run;
    std::chrono::system_clock::time_point _started;
    std::optional<std::filesystem::path> _metrics_file;
    std::optional<std::vector<std::string>> _on_failure;
    std::optional<std::vector<std::string>> _on_success;
    std::chrono::seconds _hook_limit;
    std::vector<std::string> _hidden_variables;  // the access token's, kept from the commands
    std::vector<std::string> _configured;         // the configured repositories' names
    bool _one_way;
};

}  // namespace tidelane
