/*
 * Rewrites control characters in UTF-8 text as visible escapes in one pass over the bytes, and
 * tests text for the single-byte ones.
 */
#include "util/escape_controls.h"

#include <fmt/format.h>

#include <algorithm>

namespace tidelane::util {

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{:04x}", next);
            // The second byte is already part of the escape.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool has_controls(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace tidelane::util
