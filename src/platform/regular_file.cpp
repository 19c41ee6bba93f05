#include "platform/regular_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tidelane::platform {
namespace fs = std::filesystem;

std::string read_regular_file(const fs::path& path, std::size_t limit) {
    const UniqueFd fd = open_regular_file(path);
    if (!fd) throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::no_such_file_or_directory));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit)
            throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::file_too_large));
    }
}

}  // namespace tidelane::platform
