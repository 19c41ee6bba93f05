#pragma once
// Which bundle files of a repository's bundle folder still have to be carried, and in what order.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tidelane {

// The regular files directly in bundle_dir whose names match "*.bundle", in ascending name order.
std::vector<std::filesystem::path> list_bundle_candidates(const std::filesystem::path& bundle_dir);

// The names among candidate_names (ascending) that the manifest record, or its absence (nullptr),
// leaves to be carried, in the same order.
std::vector<std::string> select_pending_bundles(const nlohmann::ordered_json* record,
                                                const std::vector<std::string>& candidate_names);

// Whether the record says the push side has yet to take the repository's last bundle (a record
// that exists, is not empty and is not marked pushed).
bool awaits_push_of(const nlohmann::ordered_json* record);

// Oldest modification time first; bundles with equal times keep their given order.
std::vector<std::filesystem::path> order_by_mtime(std::vector<std::filesystem::path> bundles);

}  // namespace tidelane
