/*
 * Trims, splits, counts, cuts and rewrites UTF-8 text without consulting a locale. The functions
 * that return string views point into the caller's text, which must outlive the results.
 * replace_all edits in place, while fold_case builds a new string by decoding each code point,
 * mapping it through fixed letter ranges and encoding only those that changed.
 */
#include "util/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tidelane::util {

namespace {

// Bytes of the form 10xxxxxx continue a code point; every other byte counts as the start of one.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Only ASCII blanks and separators count; a no-break space or an ideographic space is kept.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= '\x1c' && c <= '\x1f');
}

// The code point that starts at `at` (valid UTF-8 assumed) and the bytes it takes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is reported as one byte long, so the caller still
    // advances without leaving the text.
    if (at + length > text.size()) return {U'\uFFFD', 1};
    // The mask keeps the lead byte's payload: 0x7F >> 3 is 0x0F for three bytes. ED 95 9C gives
    // 0xD, then 0x355, then 0xD55C.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {value, length};
}

// Code points below U+10000 only: no lower-case letter lies beyond.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t lower_case_of(char32_t c) {
    const auto in = [c](char32_t low, char32_t high) { return c >= low && c <= high; };
    // These capitals lie 0x20 below their small letters, as U+00C9 does below U+00E9. The two
    // exclusions are the multiplication sign and an unassigned code point inside the Greek range.
    if (in(U'A', U'Z') || (in(0xC0, 0xDE) && c != 0xD7) || (in(0x391, 0x3AB) && c != 0x3A2) || in(0x410, 0x42F) ||
        in(0xFF21, 0xFF3A))
        return c + 0x20;
    // This Cyrillic row lies 0x50 below its small letters: U+0401 becomes U+0451.
    if (in(0x400, 0x40F)) return c + 0x50;
    if (c == 0x178) return 0xFF;
    // Latin Extended-A pairs its capitals and small letters side by side.
    const bool even_capital = (in(0x100, 0x12F) || in(0x132, 0x137) || in(0x14A, 0x177)) && c % 2 == 0;
    // The parity of capitals changes between blocks: U+0100 is an even capital, U+0141 an odd one.
    // Either way the small letter is the next code point.
    const bool odd_capital = (in(0x139, 0x148) || in(0x179, 0x17E)) && c % 2 == 1;
    return even_capital || odd_capital ? c + 1 : c;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Every line break is a control character: most bytes are told apart by one comparison.
        if (static_cast<unsigned char>(c) > 0x1e) continue;
        if (c != '\n' && c != '\r' && c != '\v' && c != '\f' && !(c >= '\x1c' && c <= '\x1e'))
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one break; without this step the LF would add an empty line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A final line break adds no empty line, but breaks in a row do: "a\n\nb\n" gives "a", "" and
    // "b".
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += !is_continuation_byte(c);
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i])) continue;
        // The cut falls where the code point after the last wanted one starts, so no character is
        // split: two three-byte letters with a count of 1 give the first 3 bytes.
        if (seen++ == count) return text.substr(0, i);
    }
    return text;
}

void replace_all(std::string& text, const std::string& needle, std::string_view with) {
    // An empty needle is found at every position, so the loop below would never end.
    if (needle.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains the needle, such
    // as "a" by "aa", is not replaced again.
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + with.size()))
        text.replace(pos, needle.size(), with);
}

std::string fold_case(std::string_view text) {
    std::string out;
    // Each mapping in lower_case_of keeps the encoded length, so the input's size is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = code_point_at(text, i);
        const char32_t lower = lower_case_of(c);
        // Unchanged code points are copied as their original bytes. That preserves a cut-off
        // sequence, and also those above U+FFFF, which append_utf8 cannot encode.
        if (lower == c) out.append(text.substr(i, length));
        else append_utf8(out, lower);
        i += length;
    }
    return out;
}

}  // namespace tidelane::util
