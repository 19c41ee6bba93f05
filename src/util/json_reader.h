#pragma once
// A JSON reader for documents of any size: members keep their order, a repeated member name
// keeps its first place and its last value, objects are built with a hash index instead of the
// linear look-up of ordered_json::parse, and nesting is bounded so that no later recursive walk
// (copy, dump, destruction) can overflow the stack. Text with a UTF-8 byte-order mark is refused,
// as standard JSON readers do.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string_view>

namespace tidelane::util {

struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxJsonDepth = 512;

// The one JSON value that makes up the whole input; JsonReadError when the text is no JSON.
nlohmann::ordered_json read_json(std::istream& in);
nlohmann::ordered_json read_json(std::string_view text);

}  // namespace tidelane::util
