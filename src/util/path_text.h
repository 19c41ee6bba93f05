#pragma once
// File names as the program holds them: UTF-8 text. A std::filesystem::path made from a plain
// std::string reads its bytes in the system's narrow code page on Windows, which garbles every
// Korean name; made through char8_t it reads them as UTF-8 on every platform (and on Windows loses
// the long-path prefix, see platform/system_path.h). (The way back, path::string(), gives UTF-8
// on both.)
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_path.h"
#include "util/escape_controls.h"
#include "util/text.h"

namespace tidelane::util {

inline std::filesystem::path path_of(std::string_view utf8) { return platform::path_from_utf8(utf8); }

// A path as a message shows it: one line, control characters escaped.
inline std::string shown_path(const std::filesystem::path& path) { return escape_controls(path.string()); }

}  // namespace tidelane::util
