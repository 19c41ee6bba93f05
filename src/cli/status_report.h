#pragma once
// `status`: the manifest's records as a table, then the repositories that wait for a push.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "transfer/status_objects.h"

namespace tidelane {

class ManifestManager;

// The whole report text: `repos` is the manifest's name-to-record object, `unpushed` the names
// waiting for a push in manifest order.
std::string format_status_report(const nlohmann::ordered_json& repos,
                                 const std::vector<std::string>& unpushed,
                                 std::optional<LinkSide> side = std::nullopt);

// The records for monitoring (status_objects) as JSON text.
std::string format_status_json(const nlohmann::ordered_json& repos, const std::vector<std::string>& unpushed,
                               std::optional<LinkSide> side = std::nullopt);

// Prints the report of the manifest on standard output, as the table or as JSON.
void print_status_report(const ManifestManager& manifest, bool as_json = false, bool one_way = false);

}  // namespace tidelane
