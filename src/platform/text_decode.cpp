#include "text_decode.h"

#include <iconv.h>

#include <cerrno>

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

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // (iconv_t)-1 is iconv's own way of saying it failed.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        long n = sequence_at(bytes, pos);
        if (n < 0) return false;
        pos += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> decode_cp949(std::string_view bytes) {
    Converter conv("UTF-8", "CP949");
    if (!conv.ok()) return std::nullopt;
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    size_t used = 0;
    while (in_left > 0) {
        char* out_ptr = out.data() + used;
        size_t out_left = out.size() - used;
        size_t rc = iconv(conv.get(), &in_ptr, &in_left, &out_ptr, &out_left);
        used = out.size() - out_left;
        if (rc != static_cast<size_t>(-1)) continue;
        // A cut-off lead byte (EINVAL) and an invalid sequence (EILSEQ) both fail the decoding.
        if (errno != E2BIG) return std::nullopt;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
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
