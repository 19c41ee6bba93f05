/*
 * Maps the path functions onto std::filesystem, whose reading is the system's own on POSIX.
 */
#include "platform/system_path.h"

#include <string>

namespace tidelane::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal();
}

std::filesystem::path path_from(const std::filesystem::path& base, const std::filesystem::path& path) {
    // An absolute right-hand side replaces the base: "/a" / "/b" is "/b".
    return base / path;
}

}  // namespace tidelane::platform
