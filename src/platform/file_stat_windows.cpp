/*
 * Builds a FileStat from an open handle by joining two system queries: one for identity, size and
 * attributes, the other for the times, ChangeTime among them. stat_path opens the path for its
 * attributes only and then goes through stat_fd, so both fill the fields alike.
 */
#include "platform/file_stat.h"

#include <windows.h>

#include "platform/file_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace {

// 100-nanosecond ticks since 1601 as the POSIX clock's seconds and nanoseconds.
timespec to_timespec(std::int64_t ticks) {
    constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
    const std::int64_t since_1970 = ticks - kTicksTo1970;
    std::int64_t seconds = since_1970 / 10000000;
    std::int64_t rest = since_1970 % 10000000;
    // Division truncates towards zero, but tv_nsec must not be negative: -1 tick gives 0 seconds
    // and rest -1, which becomes -1 second and 9999999 ticks, or 999999900 ns.
    if (rest < 0) {
        --seconds;
        rest += 10000000;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest * 100);
    return t;
}

std::optional<FileStat> from_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    FileStat s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    s.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    // Windows keeps one permission of its own: read-only.
    s.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    s.atime = to_timespec(basic.LastAccessTime.QuadPart);
    s.mtime = to_timespec(basic.LastWriteTime.QuadPart);
    // ChangeTime also moves when only the attributes change, which LastWriteTime does not show.
    s.ctime = to_timespec(basic.ChangeTime.QuadPart);
    return s;
}

}  // namespace

FileStat stat_fd(int fd, const std::filesystem::path& path_for_errors) {
    if (auto s = from_handle(handle_of(fd))) return *s;
    throw std::filesystem::filesystem_error("cannot stat", path_for_errors, last_windows_error());
}

std::optional<FileStat> stat_path(const std::filesystem::path& path) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; links are followed, as
    // FILE_FLAG_OPEN_REPARSE_POINT is not given.
    const UniqueFd fd = open_shared(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!fd) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw std::filesystem::filesystem_error("cannot stat", path, last_windows_error());
    }
    return stat_fd(fd.get(), path);
}

}  // namespace tidelane::platform
