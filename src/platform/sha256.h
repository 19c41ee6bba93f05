#pragma once
// SHA-256 of a file's bytes, the checksum that travels beside every bundle.
#include <filesystem>
#include <string>

namespace tidelane::platform {

// 64 lower-case hexadecimal digits; std::filesystem::filesystem_error when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& file);

}  // namespace tidelane::platform
