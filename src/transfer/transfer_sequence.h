#pragma once
// The fetch side's count of a repository's transfers: every ref state carries the next number,
// and the push side applies a number only once and never one below what it applied, so the
// number must never come twice, even when this side's own count is lost or restored from an old
// copy.
#include <filesystem>
#include <string>

namespace tidelane {

// One more than the highest of the count kept in `counter_file` and the sequence of every ref
// state of `repository` in `bundle_dir` (files that cannot be read as one are passed over).
long long next_transfer_sequence(const std::filesystem::path& counter_file, const std::filesystem::path& bundle_dir,
                                 const std::string& repository);

// Keeps `sequence` as the count, written whole.
void store_transfer_sequence(const std::filesystem::path& counter_file, long long sequence);

}  // namespace tidelane
