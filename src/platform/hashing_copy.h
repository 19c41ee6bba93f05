#pragma once
// A copy whose checksum is that of the bytes copied: one read serves both, so whatever happens to
// the source meanwhile, the hash describes exactly what was written.
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/sha256.h"

namespace tidelane::platform {

// Appends the whole content of the regular file `source` (refused when a link, FIFO, device or
// folder stands there; std::filesystem::filesystem_error, no_such_file_or_directory when nothing
// does) to `out`, and returns the SHA-256 of what was appended, as 64 lower-case hexadecimal digits.
// `running`, when given, takes the same bytes (a hash of several files appended in turn).
std::string copy_hashing(const std::filesystem::path& source, AtomicFile& out, Sha256* running = nullptr);

}  // namespace tidelane::platform
