#pragma once
// `status`: the manifest's records as a table, then the repositories that wait for a push.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tidelane {

class ManifestManager;

// The whole report text: `repos` is the manifest's name-to-record object, `unpushed` the names
// waiting for a push in manifest order.
std::string format_status_report(const nlohmann::ordered_json& repos,
                                 const std::vector<std::string>& unpushed);

// The records for monitoring: a JSON array, one object per repository in the table's order, each
// with the same keys ("name", "last_fetch_time", "last_bundle_file", "last_bundle_type", "pushed",
// "push_time", "pending", "error", "diverged", "last_fetch_seconds", "last_push_seconds"); a value
// the record lacks is null, "pending" is true for a repository waiting for a push, "error" is null
// when there is none, "diverged" lists what the last push found diverged on the closed remote ([]
// when nothing), and the seconds are how long each side's last run of the repository took.
std::string format_status_json(const nlohmann::ordered_json& repos, const std::vector<std::string>& unpushed);

// Prints the report of the manifest on standard output, as the table or as JSON.
void print_status_report(const ManifestManager& manifest, bool as_json = false);

}  // namespace tidelane
