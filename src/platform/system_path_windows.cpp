/*
 * Reads paths by Windows' own rules: long-path prefixes are cut off by hand, absolute paths come
 * from GetFullPathNameW, and names that start with two separators are kept away from the standard
 * library's joining.
 */
#include "platform/system_path.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\server\share", "\\?\C:\x", "\\.\pipe": named from the top of the system's name space, never
// from the current drive.
bool starts_at_the_top(const std::wstring& text) {
    return text.size() > 2 && is_separator(text[0]) && is_separator(text[1]);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
    const std::wstring& text = path.native();
    const bool long_form = text.size() > 4 && is_separator(text[0]) && is_separator(text[1]) && text[2] == L'?' &&
                           is_separator(text[3]);
    if (!long_form) return path;
    const std::wstring rest = text.substr(4);
    // Case is ignored, so "unc" works too. From "UNC\server\share", substr(4) leaves
    // "server\share", which gets its two backslashes back.
    if (rest.size() > 4 && _wcsnicmp(rest.c_str(), L"UNC", 3) == 0 && is_separator(rest[3])) return L"\\\\" + rest.substr(4);
    if (rest.size() >= 2 && rest[1] == L':') return rest;
    return path;  // a volume name or a device: kept as written
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) throw std::filesystem::filesystem_error("absolute path", path, last_windows_error());
        // On success the length excludes the terminating null, so it is below the buffer's size;
        // otherwise it is the size needed, null included.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        // The loop asks again, since the current directory may have changed in between.
        full.resize(length);
    }
}

std::filesystem::path path_from(const std::filesystem::path& base, const std::filesystem::path& path) {
    return starts_at_the_top(path.native()) ? path : base / path;
}

}  // namespace tidelane::platform
