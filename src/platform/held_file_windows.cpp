#include "platform/held_file.h"

#include <windows.h>

namespace tidelane::platform {

// Deleting or replacing a file open without FILE_SHARE_DELETE is refused with a sharing violation
// or "access denied", opening one held without read sharing with a sharing violation, and reading
// a range that another program has locked with a lock violation.
bool held_by_another_program(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const auto code = static_cast<DWORD>(error.value());
    return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

void remove_file(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    const std::error_code error = retry_while_held(
        [&] {
            if (DeleteFileW(file.c_str())) return std::error_code();
            const DWORD code = GetLastError();
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                       ? std::error_code()
                       : std::error_code(static_cast<int>(code), std::system_category());
        },
        wait);
    if (error) throw std::filesystem::filesystem_error("cannot remove", file, error);
}

}  // namespace tidelane::platform
