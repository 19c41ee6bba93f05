#pragma once
// Reading values of plain data (the configuration, manifest records) by the program's own rules.
#include <nlohmann/json.hpp>

namespace tidelane::util {

// Absent, null, false, zero, empty text, empty list or mapping: a value that counts as not set.
bool is_empty_value(const nlohmann::ordered_json& value);

// The member of an object, or nullptr when there is none or `object` is no object.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* name);

}  // namespace tidelane::util
