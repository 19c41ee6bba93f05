#include "platform/scratch_file.h"

#include <windows.h>

#include "platform/file_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {

// The temporary folder of a Windows user is that user's own.
std::error_code ScratchFile::create_new(const std::filesystem::path& path) {
    const UniqueFd fd = open_shared(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (fd) return {};
    if (GetLastError() == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
    return last_windows_error();
}

}  // namespace tidelane::platform
