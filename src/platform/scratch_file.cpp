/*
 * Picks random names in the temporary folder until one can be created exclusively, and removes
 * that file on destruction.
 */
#include "platform/scratch_file.h"

#include <fmt/format.h>

#include <random>

namespace tidelane::platform {
namespace {

constexpr int kNameAttempts = 16;

}  // namespace

ScratchFile::ScratchFile(std::string_view prefix) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::error_code failure;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        path_ = folder / fmt::format("{}-{:016x}", prefix, random());
        failure = create_new(path_);
        if (!failure) return;
        // Only a taken name is worth another try; a missing folder, say, would fail all 16 times.
        if (failure != std::errc::file_exists) break;
    }
    throw std::filesystem::filesystem_error("cannot create", path_, failure);
}

ScratchFile::~ScratchFile() {
    // The overload with an error code keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace tidelane::platform
