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

// Prints the report of the manifest on standard output.
void print_status_report(const ManifestManager& manifest);

}  // namespace tidelane
