#pragma once
// Opening a file that someone else may have replaced: what stands at its path is used only when it
// is a regular file reached without a symbolic link at its last step. A link, FIFO, device or
// folder planted there is refused at once: never followed, never waited on.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/held_file.h"
#include "platform/unique_fd.h"

namespace tidelane::platform {

// For reading. An invalid descriptor when nothing is at the path; std::filesystem::filesystem_error
// when something else is there or it cannot be opened, also after `wait` while another program
// holds it.
UniqueFd open_regular_file(const std::filesystem::path& path, std::chrono::milliseconds wait = kHeldFileWait);

// The whole content of such a file, refused beyond `limit` bytes (file_too_large).
std::string read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The first `count` bytes of such a file, or all of it when it is shorter.
std::string read_regular_file_head(const std::filesystem::path& path, std::size_t count);

}  // namespace tidelane::platform
