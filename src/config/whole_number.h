#pragma once
// A setting that must be a whole number within bounds.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tidelane {

// The whole number from `low` to `high` under `key` of `holder` (the top level or a repository
// entry); nullopt when absent or null. A ConfigError names `shown` and the `unit` otherwise.
std::optional<long long> whole_number(const nlohmann::ordered_json& holder, const std::string& key,
                                      const std::string& shown, long long low, long long high, const char* unit);

}  // namespace tidelane
