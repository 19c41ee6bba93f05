/*
 * Implements the same atomic replacement with Win32 calls, on descriptors whose handles come from
 * handle_of. Content and times go to the temporary file through the open descriptor, and commit
 * closes it before moving the file. Writing, set_times and sync therefore have to come before
 * commit; after it there is no descriptor left to work on.
 */
#include "platform/atomic_file.h"

#include <io.h>
#include <windows.h>

#include <random>

#include <fmt/format.h>

#include "platform/file_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace fs = std::filesystem;
namespace {

// Unique across processes and machines sharing the folder; CREATE_NEW settles the rest.
fs::path temp_name_for(const fs::path& target) {
    static std::mt19937_64 random{std::random_device{}()};
    return fs::path(target).concat(fmt::format(".tmp-{:016x}", random()));
}

FILETIME to_filetime(const timespec& t) {
    // A FILETIME counts steps of 100 nanoseconds from an earlier epoch than Unix time, which the
    // added constant makes up for. One second and 500 nanoseconds give 10000000 + 5 ticks before
    // that shift.
    const std::uint64_t ticks = static_cast<std::uint64_t>(t.tv_sec) * 10000000ULL +
                                static_cast<std::uint64_t>(t.tv_nsec) / 100 + 116444736000000000ULL;
    // The 64-bit count is split into halves: the first cast keeps the low 32 bits, the shift
    // brings down the high ones.
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = temp_name_for(target_);
        fd_ = open_shared(temp_, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        // CREATE_NEW reports a taken name with this error, the only one that leads to another
        // random name.
        if (fd_ || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!fd_) throw fs::filesystem_error("cannot create", temp_, last_windows_error());
}

AtomicFile::~AtomicFile() {
    // An open handle can keep a deleted file's name in the folder, so it is closed before the
    // delete.
    fd_.reset();
    if (!committed_) DeleteFileW(temp_.c_str());
}

void AtomicFile::fail(const char* what) const { throw fs::filesystem_error(what, temp_, last_windows_error()); }

void AtomicFile::write(std::string_view data) {
    while (!data.empty()) {
        DWORD wrote = 0;
        // WriteFile takes a 32-bit length, so each call is capped at 1 GiB: 2.5 GiB go out in at
        // least three calls. Without the cap, a size of exactly 4 GiB would be cut to 0 and the
        // loop would make no progress.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
        if (!WriteFile(handle_of(fd_.get()), data.data(), chunk, &wrote, nullptr)) fail("cannot write");
        data.remove_prefix(wrote);
    }
}

void AtomicFile::copy_from(int source_fd, const fs::path& source_path) {
    char buffer[1 << 16];
    OVERLAPPED at{};
    for (std::uint64_t offset = 0;;) {
        // The position is passed with each read, in two 32-bit halves: at 5 GiB, Offset is
        // 0x40000000 and OffsetHigh is 1. The copy thus starts at byte 0 whatever was read from
        // the source before.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(source_fd), buffer, sizeof buffer, &got, &at)) {
            // A read at a given position past the last byte may fail with this error instead of
            // returning zero bytes; both mean the copy is complete.
            if (GetLastError() == ERROR_HANDLE_EOF) return;
            throw fs::filesystem_error("cannot read", source_path, last_windows_error());
        }
        if (got == 0) return;
        write(std::string_view(buffer, got));
        offset += got;
    }
}

// Windows files carry no POSIX permission bits; the copy keeps the defaults of its folder.
void AtomicFile::set_mode(unsigned) {}

void AtomicFile::set_times(const timespec& atime, const timespec& mtime) {
    const FILETIME access = to_filetime(atime);
    const FILETIME write = to_filetime(mtime);
    // The null argument leaves the creation time as it is.
    if (!SetFileTime(handle_of(fd_.get()), nullptr, &access, &write)) fail("cannot set the times of");
}

void AtomicFile::sync() {
    if (!FlushFileBuffers(handle_of(fd_.get()))) fail("cannot flush");
}

void AtomicFile::commit(std::chrono::milliseconds wait) {
    // Windows refuses to move a file that is still open here, and to replace one that another
    // process holds open at that moment.
    fd_.reset();
    const std::error_code error = retry_while_held(
        [&] {
            return MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? std::error_code()
                       : last_windows_error();
        },
        wait);
    if (error) throw fs::filesystem_error("cannot rename", temp_, target_, error);
    // Reached only when the move succeeded; after a failure the destructor deletes the temporary
    // file.
    committed_ = true;
}

void sync_file(const fs::path& file) {
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    const UniqueFd fd = open_shared(file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!fd) throw fs::filesystem_error("cannot open", file, last_windows_error());
    if (!FlushFileBuffers(handle_of(fd.get()))) throw fs::filesystem_error("cannot flush", file, last_windows_error());
}

// MOVEFILE_WRITE_THROUGH has made each rename durable; Windows cannot flush a folder.
void sync_folder(const fs::path&) {}

}  // namespace tidelane::platform
