#pragma once
// Indented JSON text: two blanks per level, "{}" and "[]" for empty containers, non-ASCII kept
// as UTF-8, lower-case \u00XX for other control characters, no final newline. Invalid UTF-8
// inside a text is written as U+FFFD instead of failing. A packed string map
// (packed_string_map.h) is written as the object it stands for.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace tidelane::util {

// Hands the text to `sink` in pieces, so a large document never exists twice in memory.
void write_json(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& sink);

std::string json_text(const nlohmann::ordered_json& value);

}  // namespace tidelane::util
