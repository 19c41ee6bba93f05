/*
 * Implements the atomic replacement with POSIX calls on one descriptor, held from the constructor
 * on. Writes, permissions and times go to the temporary file, and the target changes only at the
 * rename in commit. The caller must call sync before commit, as commit does not flush, and
 * sync_folder afterwards if the rename itself has to survive a crash.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace tidelane::platform {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it must run before another call can change it.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Unique across processes and machines sharing the folder; O_EXCL settles the rest.
fs::path temp_name_for(const fs::path& target) {
    static std::mt19937_64 random{std::random_device{}()};
    // The suffix is appended to the file name, so the temporary file lies in the target's own
    // folder and the rename stays within one file system.
    return fs::path(target).concat(fmt::format(".tmp-{:016x}", random()));
}

}  // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = temp_name_for(target_);
        fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Only a name already taken is worth another try, up to 16 in all; other errors, such as a
        // missing folder, end the loop at once.
        if (fd_ || errno != EEXIST) break;
    }
    if (!fd_) throw fs::filesystem_error("cannot create", temp_, last_error());
}

AtomicFile::~AtomicFile() {
    if (!committed_) ::unlink(temp_.c_str());
}

void AtomicFile::fail(const char* what) const { throw fs::filesystem_error(what, temp_, last_error()); }

void AtomicFile::write(std::string_view data) {
    // write may take less than it was given: if 60 of 100 bytes go out, the next round offers the
    // remaining 40. A call interrupted by a signal is repeated with nothing removed.
    while (!data.empty()) {
        const ssize_t n = ::write(fd_.get(), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::copy_from(int source_fd, const fs::path& source_path) {
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the copy starts at byte 0 wherever the source's file
        // position stands, and leaves that position alone.
        const ssize_t n = ::pread(source_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("cannot read", source_path, last_error());
        if (n == 0) return;
        write(std::string_view(buffer, static_cast<std::size_t>(n)));
        offset += n;
    }
}

void AtomicFile::set_mode(unsigned mode) {
    if (::fchmod(fd_.get(), mode) != 0) fail("cannot set the permissions of");
}

void AtomicFile::set_times(const timespec& atime, const timespec& mtime) {
    const timespec times[2] = {atime, mtime};
    if (::futimens(fd_.get(), times) != 0) fail("cannot set the times of");
}

void AtomicFile::sync() {
    if (::fsync(fd_.get()) != 0) fail("cannot flush");
}

void AtomicFile::commit(std::chrono::milliseconds wait) {
    const std::error_code error = retry_while_held(
        [&] { return ::rename(temp_.c_str(), target_.c_str()) == 0 ? std::error_code() : last_error(); }, wait);
    if (error) throw fs::filesystem_error("cannot rename", temp_, target_, error);
    // Set only after the rename has succeeded; until then the destructor still removes the
    // temporary file.
    committed_ = true;
}

void sync_file(const fs::path& file) {
    // A read-only descriptor is enough for fsync here, so the file's content cannot be changed by
    // accident.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw fs::filesystem_error("cannot open", file, last_error());
    if (::fsync(fd.get()) != 0) throw fs::filesystem_error("cannot flush", file, last_error());
}

void sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot flush a folder; the renames themselves are done by then.
    if (fd) ::fsync(fd.get());
}

}  // namespace tidelane::platform
