#pragma once
// The metrics file: after every run, what a textfile collector serves to Prometheus. Per
// repository and side (labels `repo`, `side`): the last success, the last attempt's result,
// bundles, parts and bytes it moved, how long it took, whether it waits for a push, its diverged
// refs and whether its LFS contents stay behind; per side: the run's start, end, duration and
// counts. The file holds every side and repository it was told of: a run replaces the series of
// its side's repositories that it ran, and of its side, and keeps the rest as the file had them
// (the other side's, when both run on one machine; those of repositories a `--repo` run left out).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/run_outcome.h"

namespace tidelane {

// The file's new text. `previous` is its text before (empty when none); `configured` the names of
// the configured repositories (a series of this side for a repository no longer configured goes).
// A repository that failed keeps the last success time that `previous` holds.
std::string run_metrics_text(const RunOutcome& run, std::string_view previous, const std::vector<std::string>& configured);

// Reads the file as it is, writes its new text whole (never a torn file for the collector);
// throws what the file system reports.
void write_run_metrics(const std::filesystem::path& file, const RunOutcome& run, const std::vector<std::string>& configured);

}  // namespace tidelane
