/*
 * Hands each chunk of up to 1 MiB to the hash, to the optional running hash and to the output,
 * until read gives 0. The digest is returned only then; an empty source writes nothing and gives
 * the hash of no bytes. When a read fails midway, the earlier chunks have already gone to both out
 * and running.
 */
#include "platform/hashing_copy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tidelane::platform {
namespace fs = std::filesystem;

std::string copy_hashing(const fs::path& source, AtomicFile& out, Sha256* running) {
    const UniqueFd fd = open_regular_file(source);
    if (!fd) throw fs::filesystem_error("cannot open", source, std::make_error_code(std::errc::no_such_file_or_directory));
    Sha256 hash;
    constexpr unsigned kBufferSize = 1 << 20;
    // Left uninitialised: a small file touches only the pages that it fills.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    for (;;) {
        const auto n = ::read(fd.get(), buffer.get(), kBufferSize);
        // Interrupted before any byte was read, so nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", source, std::error_code(errno, std::generic_category()));
        if (n == 0) return hash.hex_digest();
        hash.update(buffer.get(), static_cast<std::size_t>(n));
        if (running) running->update(buffer.get(), static_cast<std::size_t>(n));
        out.write(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
}

}  // namespace tidelane::platform
