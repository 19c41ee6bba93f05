/*
 * Recognizes a small blob as a Git LFS pointer and takes the oid and size out of it, giving
 * nothing at the first line that breaks the form. The tests of length, first line and final
 * newline come before the walk over the lines, which relies on the last of them.
 */
#include "git/lfs_pointer.h"

#include <algorithm>
#include <charconv>

namespace tidelane {

bool is_lfs_oid(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<LfsPointer> parse_lfs_pointer(std::string_view blob) {
    if (blob.size() >= kLfsPointerLimit || !blob.starts_with(kLfsPointerVersionLine) || !blob.ends_with('\n')) return std::nullopt;
    std::optional<std::string> oid;
    std::optional<std::uint64_t> size;
    for (std::size_t start = 0; start < blob.size();) {
        // The final newline was checked above, so find succeeds on every pass and end + 1 is at
        // most blob.size(), which ends the loop.
        const std::size_t end = blob.find('\n', start);
        const std::string_view line = blob.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("oid sha256:")) {
            if (oid || !is_lfs_oid(line.substr(11))) return std::nullopt;
            oid = std::string(line.substr(11));
        } else if (line.starts_with("size ")) {
            std::uint64_t value = 0;
            const std::string_view digits = line.substr(5);
            const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // "size 12x" reads as 12 but stops short of the end, and a number past 64 bits sets
            // the error; both are refused, as is a second size line.
            if (size || digits.empty() || error != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
            size = value;
        } else if (line.find(' ') == std::string_view::npos) {
            return std::nullopt;  // every line of a pointer is "<key> <value>"
        }
    }
    if (!oid || !size) return std::nullopt;
    return LfsPointer{*oid, *size};
}

}  // namespace tidelane
