#include "platform/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/file_stat.h"

namespace tidelane::platform {
namespace fs = std::filesystem;

namespace {

// At most `count` bytes from the start of the regular file at `path`, read straight into a text
// sized from the file's length: a large file is copied once, not again at each growth.
std::string read_up_to(const fs::path& path, std::size_t count) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::no_such_file_or_directory));
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(stat_fd(fd.get(), path).size, 0));
    // One byte beyond the length, so that the read that finds the end needs no growth.
    std::string text(std::min(count, length + 1), '\0');
    std::size_t filled = 0;
    while (filled < count) {
        if (filled == text.size()) text.resize(std::min(count, text.size() * 2 + 65536));  // it grew meanwhile
        // In pieces below what every system's read takes at once.
        const std::size_t piece = std::min<std::size_t>(text.size() - filled, std::size_t{1} << 30);
        const ssize_t n = ::read(fd.get(), text.data() + filled, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
    return text;
}

}  // namespace

std::string read_regular_file(const fs::path& path, std::size_t limit) {
    std::string text = read_up_to(path, limit + 1);
    if (text.size() > limit) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::file_too_large));
    return text;
}

std::string read_regular_file_head(const fs::path& path, std::size_t count) { return read_up_to(path, count); }

}  // namespace tidelane::platform
