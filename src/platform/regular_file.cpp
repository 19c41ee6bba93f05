#include "platform/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace tidelane::platform {
namespace fs = std::filesystem;

namespace {

// At most `count` bytes from the start of the regular file at `path`.
std::string read_up_to(const fs::path& path, std::size_t count) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::no_such_file_or_directory));
    std::string text;
    char buffer[65536];
    while (text.size() < count) {
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, count - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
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
