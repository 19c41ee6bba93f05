/*
 * Passes a run's results on to the manifest (their order and their durations) and then flushes it,
 * turning a failed flush into failed results instead of an exception. Durations are read from the
 * results, so they have to be recorded before save_run_records, which may replace those results.
 */
#include "pipeline/run_records.h"

#include <algorithm>
#include <exception>
#include <string>

namespace tidelane {

void save_run_records(ManifestManager& manifest, std::vector<RepoResult>& results, spdlog::logger& log) {
    std::string failure;
    try {
        manifest.flush();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    log.error(failure);
    const auto& unsaved = manifest.unsaved_repos();
    for (auto& result : results) {
        // A failed repository keeps its own error.
        if (result.status == "error" || std::find(unsaved.begin(), unsaved.end(), result.repo) == unsaved.end())
            continue;
        // Starting from a fresh result drops the type, counts and time of the success, which would
        // otherwise stand beside an error.
        RepoResult failed;
        failed.repo = result.repo;
        failed.status = "error";
        failed.error = failure;
        result = std::move(failed);
    }
}

void order_run_records(ManifestManager& manifest, const std::vector<RepoResult>& results) {
    std::vector<std::string> names;
    for (const auto& result : results) names.push_back(result.repo);
    manifest.order_records(names);
}

void record_durations(ManifestManager& manifest, const std::vector<RepoResult>& results, const std::string& side) {
    for (const auto& result : results) manifest.record_duration(result.repo, side, result.seconds);
}

}  // namespace tidelane
