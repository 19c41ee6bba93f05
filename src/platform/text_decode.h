#pragma once
// Decoding of bytes that a child program wrote, into UTF-8 text.
#include <optional>
#include <string>
#include <string_view>

namespace tidelane::platform {

bool is_valid_utf8(std::string_view bytes);  // strict: no surrogates, overlongs, > U+10FFFF

std::optional<std::string> decode_cp949(std::string_view bytes);  // strict; nullopt on any error

std::string decode_utf8_replacing(std::string_view bytes);  // one U+FFFD per maximal invalid subpart

}  // namespace tidelane::platform
