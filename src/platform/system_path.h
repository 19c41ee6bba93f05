#pragma once
// Paths the way the system reads them. libstdc++ for Windows (MinGW, GCC 12) knows no root name
// that starts with two separators: it takes "\\server\share\x" and "\\?\C:\x" for paths relative to
// the current drive, so std::filesystem::absolute turns "\\?\C:\x" into "C:\?\C:\x",
// lexically_normal makes "\\server" "\server", and joining one to a base puts the base's drive in
// front. These functions give the system's own reading instead; on POSIX systems they are the
// standard library's.
#include <filesystem>
#include <string_view>

namespace tidelane::platform {

// UTF-8 text as a path. On Windows the long-path prefix is taken off ("\\?\C:\x" is "C:\x",
// "\\?\UNC\server\share" is "\\server\share"): the standard library cannot carry it, and the
// program declares itself long-path aware instead, so the plain form serves every length that
// the system allows, and other programs (git, ssh-keygen) read it too.
std::filesystem::path path_from_utf8(std::string_view utf8);

// `path` made absolute, with "." and ".." taken out by their text.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// `path` as it reads from the folder `base`: unchanged when it is absolute (a drive path or a
// network share on Windows), else joined to `base`.
std::filesystem::path path_from(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace tidelane::platform
