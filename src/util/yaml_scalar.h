#pragma once
// Typing of YAML 1.1 scalars (the rules are listed in yaml_reader.h).
#include <nlohmann/json.hpp>

#include <string_view>

namespace tidelane {

// A plain, untagged scalar. Throws std::invalid_argument for a timestamp with an impossible date
// or time.
nlohmann::ordered_json resolve_plain_scalar(std::string_view text);

// A scalar with the standard tag tag:yaml.org,2002:<kind> (kind "str", "int", "float", "bool",
// "null" or "timestamp"). Throws std::invalid_argument when the text does not fit the kind.
nlohmann::ordered_json construct_tagged_scalar(std::string_view kind, std::string_view text);

}  // namespace tidelane
