#pragma once
// Small text helpers shared by the git layer and the reports.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidelane::util {

// Without leading and trailing white space (as Python's str.strip sees it).
std::string_view trim(std::string_view text);

// The lines of `text`, split at every line break Python's str.splitlines knows in ASCII.
std::vector<std::string_view> split_lines(std::string_view text);

// The number of code points of UTF-8 text, and its first `count` code points.
std::size_t code_points(std::string_view text);
std::string_view first_code_points(std::string_view text, std::size_t count);

// Every occurrence of `needle` replaced by `with`.
void replace_all(std::string& text, const std::string& needle, std::string_view with);

// UTF-8 text with the letters of the cased scripts that names are written in (Latin, Greek,
// Cyrillic, full-width Latin) turned to lower case one to one, as a file system that ignores letter
// case compares them; everything else unchanged.
std::string fold_case(std::string_view text);

}  // namespace tidelane::util
