#pragma once
// `status`: the manifest's records as a table, then the repositories that wait for a push.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tidelane {

class ManifestManager;

// Over a one-way link each side keeps its own records, and the report says whose they are.
enum class LinkSide { fetch, push };

// Whose records these are: the push side's when any record has a push, else the fetch side's
// when any has a fetch; nothing for none.
std::optional<LinkSide> one_way_side(const nlohmann::ordered_json& repos);

// The whole report text: `repos` is the manifest's name-to-record object, `unpushed` the names
// waiting for a push in manifest order.
std::string format_status_report(const nlohmann::ordered_json& repos,
                                 const std::vector<std::string>& unpushed,
                                 std::optional<LinkSide> side = std::nullopt);

// The records for monitoring: a JSON array, one object per repository in the table's order, each
// with the same keys ("name", "last_fetch_time", "last_bundle_file", "last_bundle_type", "pushed",
// "push_time", "pending", "error", "diverged", "last_fetch_seconds", "last_push_seconds"); a value
// the record lacks is null, "pending" is true for a repository waiting for a push, "error" is null
// when there is none, "diverged" lists what the last push found diverged on the closed remote ([]
// when nothing), and the seconds are how long each side's last run of the repository took. With
// `side` (a one-way link) each object also has "side" ("fetch" or "push"), and on the fetch side
// "pending" is null: that side never hears of pushes.
std::string format_status_json(const nlohmann::ordered_json& repos, const std::vector<std::string>& unpushed,
                               std::optional<LinkSide> side = std::nullopt);

// Prints the report of the manifest on standard output, as the table or as JSON.
void print_status_report(const ManifestManager& manifest, bool as_json = false, bool one_way = false);

}  // namespace tidelane
