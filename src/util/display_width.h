#pragma once
// How wide UTF-8 text shows on a terminal or console: East Asian Wide and Fullwidth characters
// (Hangul, CJK, fullwidth forms, most emoji) take two columns, every other character one.
#include <cstddef>
#include <string>
#include <string_view>

namespace tidelane::util {

std::size_t display_width(std::string_view text);

// The longest start of `text` that fits in `columns`; a wide character that would stick out is
// left off whole.
std::string_view first_columns(std::string_view text, std::size_t columns);

// `text` followed by blanks up to `columns`; text as wide or wider stays as it is.
std::string pad_to_columns(std::string_view text, std::size_t columns);

}  // namespace tidelane::util
