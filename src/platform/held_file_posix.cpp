#include "platform/held_file.h"

#include <unistd.h>

#include <cerrno>

namespace tidelane::platform {

// A local file system lets a file that is open elsewhere be deleted, replaced and opened; EBUSY
// is how a CIFS mount reports the other side's sharing violation.
bool held_by_another_program(const std::error_code& error) {
    return error.category() == std::generic_category() && (error.value() == EBUSY || error.value() == ETXTBSY);
}

void remove_file(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    const std::error_code error = retry_while_held(
        [&] {
            return ::unlink(file.c_str()) == 0 || errno == ENOENT ? std::error_code()
                                                                   : std::error_code(errno, std::generic_category());
        },
        wait);
    if (error) throw std::filesystem::filesystem_error("cannot remove", file, error);
}

}  // namespace tidelane::platform
