#pragma once
// Bundles larger than a transfer system passes go out as numbered parts, each published like a
// bundle (checksum, signature); the ref state names the parts with their sizes and hashes and the
// whole bundle's hash, and the push side puts them back together only from files that match.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ref_state.h"

namespace tidelane {

// The bundle as it went out: its size and SHA-256, and its parts (none when it went whole).
struct PublishedBundle {
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<TransferPart> parts;
};

// "<stem>_part001.<extension>" for "<stem>.<extension>": the number has at least three digits and
// orders the parts.
std::string part_file_name(const std::string& bundle_file, std::size_t number);

// Whether a file name is that of a part (its stem ends in "_part" and digits), in any letter case.
bool is_part_name(const std::string& name);

// Publishes the bundle made at `private_file` (in `work_dir`, this machine's own folder) as
// `published`: whole when `max_bytes` is absent or not exceeded, else as parts of at most
// `max_bytes` each, cut into `work_dir` first and published one by one, the bundle's own name then
// left unused.
PublishedBundle publish_bundle(const std::filesystem::path& private_file, const std::filesystem::path& published,
                               const std::filesystem::path& work_dir, std::optional<std::uint64_t> max_bytes,
                               const std::optional<std::filesystem::path>& signing_key);

}  // namespace tidelane
