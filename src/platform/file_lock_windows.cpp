#include "platform/file_lock.h"

#include <windows.h>

#include "platform/file_handle_windows.h"

namespace tidelane::platform {
namespace {

// Windows refuses reads of a locked range, so the lock covers a byte far beyond the note: those
// refused can still read who holds it. Locking past the end of a file is allowed.
constexpr DWORD kLockOffsetHigh = 1;

}  // namespace

FileLock FileLock::try_exclusive(const std::filesystem::path& path) {
    FileLock lock;
    lock.fd_ = open_shared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION info{};
    if (lock.fd_ && (GetFileType(handle_of(lock.fd_.get())) != FILE_TYPE_DISK ||
                     !GetFileInformationByHandle(handle_of(lock.fd_.get()), &info) ||
                     (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))))
        lock.fd_ = UniqueFd();
    lock.retry();
    return lock;
}

FileLock::State FileLock::lock_without_waiting(int fd) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    // Closing the handle releases the lock.
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return State::held;
    return GetLastError() == ERROR_LOCK_VIOLATION ? State::busy : State::unavailable;
}

void FileLock::write_note(std::string_view text) {
    if (!held()) return;
    // Best effort: the note only improves a message, the lock itself is what counts.
    HANDLE handle = handle_of(fd_.get());
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) return;
    DWORD wrote = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

std::string FileLock::read_note() const {
    if (!fd_) return {};
    char buffer[512];
    OVERLAPPED at{};
    DWORD got = 0;
    if (!ReadFile(handle_of(fd_.get()), buffer, sizeof buffer, &got, &at)) return {};
    return std::string(buffer, got);
}

}  // namespace tidelane::platform
