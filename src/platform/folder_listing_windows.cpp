/*
 * Walks a folder with FindFirstFileExW and FindNextFileW, on a pattern in the long-path form. The
 * first entry comes with the opening call, hence the do-while, and FindCloser closes the search on
 * every way out, exceptions included. Entry paths are joined to the folder as the caller gave it,
 * not to the long form.
 */
#include "platform/folder_listing.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/system_path.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace fs = std::filesystem;
namespace {

struct FindCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};

// "\\?\C:\x\*" or "\\?\UNC\server\share\x\*": the form that no length limit applies to.
std::wstring long_pattern(const fs::path& folder) {
    // Windows takes the long-path form literally and resolves nothing relative in it, so the path
    // must be absolute first.
    std::wstring text = absolute_path(folder).wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    // C:\x becomes \\?\C:\x and \\server\share becomes \\?\UNC\server\share; a path already in the
    // long form is kept.
    if (text.rfind(LR"(\\?\)", 0) != 0) text = text.rfind(LR"(\\)", 0) == 0 ? LR"(\\?\UNC\)" + text.substr(2) : LR"(\\?\)" + text;
    if (text.back() != L'\\') text += L'\\';
    return text + L'*';
}

}  // namespace

std::vector<FolderEntry> list_folder(const fs::path& folder) {
    WIN32_FIND_DATAW data{};
    HANDLE raw = FindFirstFileExW(long_pattern(folder).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) throw fs::filesystem_error("cannot list", folder, last_windows_error());
    const std::unique_ptr<void, FindCloser> find(raw);
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = data.dwFileAttributes;
        // The reparse test comes first, since a junction carries the directory attribute too.
        const auto kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FolderEntry::Kind::other
                          : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FolderEntry::Kind::folder
                                                                      : FolderEntry::Kind::regular;
        entries.push_back({folder / fs::path(name), kind});
    } while (FindNextFileW(raw, &data));
    // FindNextFileW returns false on a failure as well as at the end; this error code alone means
    // the listing is whole.
    if (GetLastError() != ERROR_NO_MORE_FILES) throw fs::filesystem_error("cannot list", folder, last_windows_error());
    return entries;
}

}  // namespace tidelane::platform
