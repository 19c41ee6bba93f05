#pragma once
// A file replaced whole or not at all: the new content goes to a temporary file beside the
// target, is flushed to disk, and a rename puts it in the target's place, so a reader or a crash
// at any instant meets the old file or the new one, never a torn one.
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/held_file.h"
#include "platform/unique_fd.h"

namespace tidelane::platform {

class AtomicFile {
public:
    // Creates the temporary file in the target's folder (permission bits 0666 less the umask).
    explicit AtomicFile(std::filesystem::path target);
    // Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);
    // Appends the whole content of another open file, read from its start.
    void copy_from(int source_fd, const std::filesystem::path& source_path);
    void set_mode(unsigned mode);
    // Set after the last write, which would move the modification time again.
    void set_times(const timespec& atime, const timespec& mtime);
    // Flushes the content to disk; call before commit.
    void sync();
    // Puts the file in the target's place, waiting up to `wait` while another program holds the
    // target open.
    void commit(std::chrono::milliseconds wait = kHeldFileWait);

private:
    [[noreturn]] void fail(const char* what) const;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool committed_ = false;
};

// Flushes a finished file's content to disk.
void sync_file(const std::filesystem::path& file);

// Makes the renames in a folder durable.
void sync_folder(const std::filesystem::path& folder);

}  // namespace tidelane::platform
