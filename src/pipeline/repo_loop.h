#pragma once
// The per-repository loop that both pipelines share: every selected entry in order, each failure
// of one repository turned into its error line, its error result and its record, so the next
// repository still runs; an interrupt passes through and ends the run.
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "git/git_runner.h"
#include "log/run_progress.h"
#include "platform/interrupt.h"
#include "types.h"

namespace tidelane {

// `step` (entry) -> RepoResult handles one repository; `record_failure` (name, text) writes the
// failure into the manifest, and is not caught: a failure that cannot be recorded must not pass for
// a handled one. `action` names the work in the error line ("처리", "push").
template <typename Step, typename RecordFailure>
void run_each_repo(const std::vector<SelectedRepo>& entries, std::vector<RepoResult>& results, spdlog::logger& log,
                   std::string_view action, Step step, RecordFailure record_failure) {
    progress::begin_run(entries.size());
    for (const auto& selected : entries) {
        platform::throw_if_interrupted();
        // An entry without a name is shown by its place in the list and has no record to keep.
        const std::string shown = selected.name.value_or(fmt::format("repos[{}]", selected.index));
        const GitProgressLabel progress(shown);
        const progress::RepoInProgress in_progress(shown);
        std::optional<std::string> failure;
        try {
            results.push_back(step(*selected.entry));
        } catch (const platform::Interrupted&) {
            throw;
        } catch (const std::exception& e) {
            // A git killed by the stop that came meanwhile (a service manager ends the whole group)
            // is no failure of the repository: its record stays as it was.
            platform::throw_if_interrupted();
            failure = e.what();
        }
        if (!failure) continue;
        log.error(fmt::format("repo '{}' {} 실패: {}", shown, action, *failure));
        RepoResult failed;
        failed.repo = shown;
        failed.status = "error";
        failed.error = *failure;
        results.push_back(std::move(failed));
        if (selected.name) record_failure(*selected.name, *failure);
    }
}

}  // namespace tidelane
