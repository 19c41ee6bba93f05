/*
 * Compares two snapshots field by field; atime is left out, so that merely reading a file does not
 * make it look changed.
 */
#include "platform/file_stat.h"

namespace tidelane::platform {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool FileStat::same_version(const FileStat& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(mtime, other.mtime) && same_time(ctime, other.ctime);
}

}  // namespace tidelane::platform
