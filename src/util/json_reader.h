#pragma once
// A strict JSON reader for documents of any size, read in chunks: members keep their order, a
// repeated member name keeps its first place and its last value (found through a hash index, not
// the linear look-up of ordered_json::parse), and nesting is bounded so that no later recursive
// walk (copy, dump, destruction) can overflow the stack. Invalid UTF-8, lone surrogates, NaN and
// Infinity, and a UTF-8 byte-order mark are refused, as standard JSON readers do.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tidelane::util {

struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxJsonDepth = 512;

struct ReadOptions {
    // Objects at this path of member names from the top ("*" stands for any name) whose member
    // values are all texts are read as packed string maps (see packed_string_map.h).
    std::vector<std::string> packed_maps_at;
};

// The one JSON value that makes up the whole input; JsonReadError when the text is no JSON.
nlohmann::ordered_json read_json(std::istream& in, const ReadOptions& options = {});
nlohmann::ordered_json read_json(std::string_view text, const ReadOptions& options = {});

}  // namespace tidelane::util
