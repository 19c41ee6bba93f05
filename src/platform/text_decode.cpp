#include "text_decode.h"

#include <cstdint>
#include <cstring>

namespace tidelane::platform {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or, when it is ill-formed, the negated
// length of its maximal invalid subpart (always at least one byte).
long sequence_at(std::string_view bytes, size_t pos) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = b(pos);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong
        if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (size_t k = 1; k < length; ++k) {
        if (pos + k >= bytes.size()) return -static_cast<long>(k);
        unsigned char low = k == 1 ? second_low : 0x80;
        unsigned char high = k == 1 ? second_high : 0xBF;
        if (b(pos + k) < low || b(pos + k) > high) return -static_cast<long>(k);
    }
    return static_cast<long>(length);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        // Git's output is mostly ASCII: eight such bytes are passed at once.
        std::uint64_t eight;
        if (pos + sizeof eight <= bytes.size()) {
            std::memcpy(&eight, bytes.data() + pos, sizeof eight);
            if ((eight & 0x8080808080808080ULL) == 0) {
                pos += sizeof eight;
                continue;
            }
        }
        long n = sequence_at(bytes, pos);
        if (n < 0) return false;
        pos += static_cast<size_t>(n);
    }
    return true;
}

std::string decode_utf8_replacing(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        long n = sequence_at(bytes, pos);
        if (n > 0) {
            out.append(bytes.substr(pos, static_cast<size_t>(n)));
            pos += static_cast<size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            pos += static_cast<size_t>(-n);
        }
    }
    return out;
}

}  // namespace tidelane::platform
