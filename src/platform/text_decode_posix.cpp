#include "text_decode.h"

#include <iconv.h>

#include <cerrno>

namespace tidelane::platform {
namespace {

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

}  // namespace tidelane::platform
