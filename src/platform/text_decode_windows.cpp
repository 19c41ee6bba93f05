/*
 * Decodes CP949 by way of UTF-16: one call validates and measures, a second fills the buffer, and
 * narrow() makes the UTF-8.
 */
#include "text_decode.h"

#include <windows.h>

#include "platform/wide_text_windows.h"

namespace tidelane::platform {

std::optional<std::string> decode_cp949(std::string_view bytes) {
    // MultiByteToWideChar fails on a zero length, which would read as a decoding error.
    if (bytes.empty()) return std::string();
    constexpr UINT kCp949 = 949;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return narrow(wide);
}

}  // namespace tidelane::platform
