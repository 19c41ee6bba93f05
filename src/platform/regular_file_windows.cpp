#include "platform/regular_file.h"

#include <windows.h>

#include "platform/file_handle_windows.h"

namespace tidelane::platform {
namespace fs = std::filesystem;

UniqueFd open_regular_file(const fs::path& path, std::chrono::milliseconds wait) {
    UniqueFd fd;
    bool missing = false;
    const std::error_code error = retry_while_held(
        [&] {
            // The reparse point itself is opened, never what a link names; a folder needs a flag
            // this call does not give, so it is refused below as a kind of its own.
            fd = open_shared(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
            if (fd) return std::error_code();
            const DWORD code = GetLastError();
            missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
            std::error_code ec;
            if (missing || (code == ERROR_ACCESS_DENIED && fs::is_directory(path, ec))) return std::error_code();
            return std::error_code(static_cast<int>(code), std::system_category());
        },
        wait);
    if (error) throw fs::filesystem_error("cannot open", path, error);
    if (missing) return fd;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = fd && GetFileType(handle_of(fd.get())) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(handle_of(fd.get()), &info) &&
                         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (!regular)
        throw fs::filesystem_error("not a regular file (a link, FIFO, device or folder is refused)", path,
                                   std::make_error_code(std::errc::invalid_argument));
    return fd;
}

}  // namespace tidelane::platform
