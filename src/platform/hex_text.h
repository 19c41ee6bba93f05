#pragma once
// Bytes as lower-case hexadecimal digits, as checksum files write them.
#include <cstddef>
#include <string>

namespace tidelane::platform {

inline std::string hex_text(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    return hex;
}

}  // namespace tidelane::platform
