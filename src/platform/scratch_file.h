#pragma once
// A file for a child program to write by name: new, empty and this user's alone, in the system's
// temporary folder, and removed with the object.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tidelane::platform {

class ScratchFile {
public:
    // Creates "<prefix>-<random>" exclusively (never a file or link that stood there before);
    // std::filesystem::filesystem_error when that cannot be done.
    explicit ScratchFile(std::string_view prefix);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    // Creates `path` as a new empty file that only this user may read or write, and closes it;
    // errc::file_exists when anything stands there already.
    static std::error_code create_new(const std::filesystem::path& path);

    std::filesystem::path path_;
};

}  // namespace tidelane::platform
