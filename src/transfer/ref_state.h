#pragma once
// The ref state of one transfer: the repository, the transfer's place in that repository's
// sequence, the bundle that carries its new objects (if any) and every ref after it. Published
// beside the bundles and like them (checksum, signature), it is what the push side sets the refs
// from: the signed record of what upstream looked like, which manifest.json is not.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types.h"

namespace tidelane {

struct RefState {
    std::string repository;
    long long sequence = 0;   // 1 for a repository's first transfer, one more for each after it
    long long builds_on = 0;  // the sequence before it; 0 for none
    std::optional<std::string> bundle;  // the bundle's file name, in the same folder
    RefMap refs;

    bool operator==(const RefState&) const = default;
};

// A ref state is a line per ref; a file far larger than any repository's is none of ours.
inline constexpr std::size_t kRefStateFileLimit = 64 << 20;

// The file's name: "<repository>_<YYYYmmdd_HHMMSS>.refs", ordered like the bundle names.
std::string ref_state_file_name(const std::string& repository, const std::string& timestamp);

// Whether a file name ends in ".refs" (on Windows without regard to letter case).
bool is_ref_state_name(const std::string& name);

std::string format_ref_state(const RefState& state);

// A ref state's header (refs left empty) from the start of its file: for what needs only the
// repository and the sequence number, without reading every ref. Errors as parse_ref_state's.
inline constexpr std::size_t kRefStateHeaderLimit = 4096;
RefState parse_ref_state_header(std::string_view head);

// The state a file's text holds; std::runtime_error naming what is wrong when it is none (a
// damaged or foreign file, a ref name or id that git would not write).
RefState parse_ref_state(std::string_view text);

}  // namespace tidelane
