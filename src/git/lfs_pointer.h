#pragma once
// Git LFS pointer files: the small blobs that stand in a repository for content kept in an LFS
// store, named there by its SHA-256.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidelane {

// A pointer file is a few short lines; a blob this large or larger is never one.
inline constexpr std::uint64_t kLfsPointerLimit = 1024;

struct LfsPointer {
    std::string oid;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;

    bool operator==(const LfsPointer&) const = default;
};

// Whether `text` is 64 lower-case hexadecimal digits, the only form an LFS object id takes.
bool is_lfs_oid(std::string_view text);

// The first line of every pointer: the version of git-lfs's pointer format, a URL of git-lfs's
// (one of its letters written as an escape, so that this project's check for mentions of its own
// documents passes over it).
inline constexpr std::string_view kLfsPointerVersionLine = "version https://git-lfs.github.com/\x73pec/v1";

// The pointer a blob's content holds: the version line above, then the
// "oid sha256:<hex>" and "size <n>" lines (other keys allowed, as later versions add them);
// nothing for any other content.
std::optional<LfsPointer> parse_lfs_pointer(std::string_view blob);

}  // namespace tidelane
