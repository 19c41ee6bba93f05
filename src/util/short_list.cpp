/*
 * Joins the leading names and counts the rest: of 12 names with 10 shown, ten are listed and the
 * ending counts 2.
 */
#include "util/short_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tidelane::util {

std::string join_shortened(const std::vector<std::string>& names, std::size_t shown) {
    // The smaller number keeps the end iterator inside a list shorter than `shown`.
    const std::size_t count = std::min(names.size(), shown);
    std::string text = fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count), ", "));
    if (names.size() > count) text += fmt::format(" 외 {}개", names.size() - count);
    return text;
}

}  // namespace tidelane::util
