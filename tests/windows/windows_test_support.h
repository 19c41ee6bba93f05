#pragma once
// Shared by the Windows tests: UTF-8 names, a temporary folder of the test process, whole files.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/wide_text_windows.h"

namespace wintest {

inline std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(tidelane::platform::widen(text));
}

// A folder of its own (with a Korean name) while it lives.
class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() /
                      // A folder past the old length limit may outlive its test under wine: the
                      // time keeps a later process with the same id out of it.
                      from_utf8("tidelane-테스트-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / from_utf8(name); }

private:
    std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace wintest
