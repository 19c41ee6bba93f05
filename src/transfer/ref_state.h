#pragma once
// The ref state of one transfer: the repository, the transfer's place in that repository's
// sequence, the bundle that carries its new objects (if any) and every ref after it. Published
// beside the bundles and like them (checksum, signature), it is what the push side sets the refs
// from: the signed record of what upstream looked like, which manifest.json is not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types.h"

namespace tidelane {

// One file of a bundle that went out in parts, as the fetch side named it.
struct TransferPart {
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const TransferPart&) const = default;
};

struct RefState {
    RefState() = default;
    RefState(std::string repository_, long long sequence_, long long builds_on_, std::optional<std::string> bundle_,
             RefMap refs_)
        : repository(std::move(repository_)),
          sequence(sequence_),
          builds_on(builds_on_),
          bundle(std::move(bundle_)),
          refs(std::move(refs_)) {}

    std::string repository;
    long long sequence = 0;   // 1 for a repository's first transfer, one more for each after it
    long long builds_on = 0;  // the sequence before it; 0 for none
    std::optional<std::string> bundle;  // the bundle's file name, in the same folder
    RefMap refs;
    // Whether the state indexes its transfer: then the bundle's size and SHA-256 are given, and
    // the parts it went out in (none when it went whole). A transfer system may rename files; by
    // these the push side still finds them, and checks them.
    bool indexed = false;
    std::optional<std::uint64_t> bundle_size;
    std::optional<std::string> bundle_sha256;
    std::vector<TransferPart> parts;
    // The archive of the Git LFS objects that came new with this transfer, when there are any;
    // indexed like the bundle.
    std::optional<std::string> lfs_archive;
    std::optional<std::uint64_t> lfs_archive_size;
    std::optional<std::string> lfs_archive_sha256;
    std::vector<TransferPart> lfs_archive_parts;

    bool operator==(const RefState&) const = default;
};

// A ref state is a line per ref; a file far larger than any repository's is none of ours.
inline constexpr std::size_t kRefStateFileLimit = 64 << 20;

// The file's name: "<repository>_<YYYYmmdd_HHMMSS>.refs", ordered like the bundle names.
std::string ref_state_file_name(const std::string& repository, const std::string& timestamp);

// Whether a file name ends in ".refs" (on Windows without regard to letter case).
bool is_ref_state_name(const std::string& name);

// Whether a file's first bytes are those of a ref state, whatever its name.
bool starts_like_ref_state(std::string_view head);

std::string format_ref_state(const RefState& state);

// A ref state's header (refs left empty) from the start of its file: for what needs only the
// repository and the sequence number, without reading every ref (nor, when cut short, every part).
// Errors as parse_ref_state's.
inline constexpr std::size_t kRefStateHeaderLimit = 4096;
RefState parse_ref_state_header(std::string_view head);

// The state a file's text holds; std::runtime_error naming what is wrong when it is none (a
// damaged or foreign file, a ref name or id that git would not write).
RefState parse_ref_state(std::string_view text);

}  // namespace tidelane
