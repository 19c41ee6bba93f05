#pragma once
// Long lists of names in one log line or error text: the first few, then how many more.
#include <cstddef>
#include <string>
#include <vector>

namespace tidelane::util {

// "a, b, c" with at most `shown` names, followed by " 외 N개" for the N left out.
std::string join_shortened(const std::vector<std::string>& names, std::size_t shown = 10);

}  // namespace tidelane::util
