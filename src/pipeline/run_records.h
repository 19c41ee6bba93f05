#pragma once
// The end of a pipeline's run: its manifest records written together.
#include <spdlog/logger.h>

#include <string>
#include <vector>

#include "transfer/manifest.h"
#include "types.h"

namespace tidelane {

// Writes the run's pending records. When they cannot reach the file, the failure is logged and
// each repository whose record was left out becomes a failed result with that text, so that the
// summary still lists every repository and the run ends as failed. What the run did stays done:
// the closed side is pushed again harmlessly, and bundles left without their record are made
// again by the next fetch from the refs recorded before.
void save_run_records(ManifestManager& manifest, std::vector<RepoResult>& results, spdlog::logger& log);

// Puts the records of the run's repositories in the order of its results (the configuration's),
// whatever order its workers finished in.
void order_run_records(ManifestManager& manifest, const std::vector<RepoResult>& results);

// Puts each repository's time into its record (`side`: "fetch" or "push"), before the records
// are saved.
void record_durations(ManifestManager& manifest, const std::vector<RepoResult>& results, const std::string& side);

}  // namespace tidelane
