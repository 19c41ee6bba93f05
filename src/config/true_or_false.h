#pragma once
// A setting that must be true or false.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tidelane {

// The value under `key` of `holder` (the top level or a repository entry); nullopt when absent or
// null. A ConfigError names `shown` unless it is true or false.
std::optional<bool> true_or_false(const nlohmann::ordered_json& holder, const std::string& key, const std::string& shown);

}  // namespace tidelane
