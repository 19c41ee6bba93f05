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

// The pointer a blob's content holds: "version https://git-lfs.github.com/spec/v1", then the
// "oid sha256:<hex>" and "size <n>" lines (other keys allowed, as later versions add them);
// nothing for any other content.
std::optional<LfsPointer> parse_lfs_pointer(std::string_view blob);

}  // namespace tidelane
