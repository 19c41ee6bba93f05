#pragma once
// Files opened the way the rest of the program expects of POSIX: shared for reading, writing and
// deletion, so that another process (or this one) may replace or remove a file that is open,
// and handed back as a C runtime descriptor.
#include <filesystem>

#include "platform/unique_fd.h"

namespace tidelane::platform {

// An invalid descriptor on failure, with the Windows error left in GetLastError().
UniqueFd open_shared(const std::filesystem::path& path, unsigned long access, unsigned long disposition,
                     unsigned long flags);

// The Windows handle behind a descriptor (owned by the descriptor).
void* handle_of(int fd);

}  // namespace tidelane::platform
