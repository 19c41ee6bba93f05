/*
 * Opens a file through CreateFileW with full sharing and wraps the handle in a C runtime
 * descriptor, which then owns it; handle_of goes back the other way.
 */
#include "platform/file_handle_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tidelane::platform {

UniqueFd open_shared(const std::filesystem::path& path, unsigned long access, unsigned long disposition,
                     unsigned long flags) {
    HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return UniqueFd();
    // _O_BINARY keeps the runtime from translating line ends.
    const int mode = (access & GENERIC_WRITE) ? _O_RDWR | _O_BINARY : _O_RDONLY | _O_BINARY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
    if (fd < 0) {
        // CloseHandle may overwrite the last error, so it is saved and put back for the caller.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
    }
    return UniqueFd(fd);
}

void* handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace tidelane::platform
