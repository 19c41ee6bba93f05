#include "platform/regular_file.h"

#include <windows.h>

#include "platform/file_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace fs = std::filesystem;

UniqueFd open_regular_file(const fs::path& path) {
    // The reparse point itself is opened, never what a link names; a folder needs a flag this
    // call does not give, so it is refused below as a kind of its own.
    UniqueFd fd = open_shared(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!fd) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return fd;
        if (error != ERROR_ACCESS_DENIED || !fs::is_directory(path))
            throw fs::filesystem_error("cannot open", path, last_windows_error());
    }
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
