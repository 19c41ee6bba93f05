#pragma once
// manifest.json in the shared folder: the per-repository transfer state both sides share.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "types.h"

namespace tidelane {

class ManifestManager {
public:
    explicit ManifestManager(const std::filesystem::path& shared_folder);

    // Records hold their refs as a packed string map (util/packed_string_map.h): read them with
    // refs_of. The record, or nullptr when there is none (or it is an empty object).
    const nlohmann::ordered_json* get_repo_state(const std::string& repo_name) const;
    void update_repo_fetch(const std::string& repo_name, const std::string& bundle_file,
                           const std::string& bundle_type, const RefMap& refs,
                           const std::optional<std::string>& error = std::nullopt);
    // A failed or interrupted fetch: a record that carried something keeps its refs, bundle and
    // push state, so the next fetch continues from them (an incremental bundle, or none); only
    // its error and fetch time change. Without such a record, the failure row of update_repo_fetch.
    void record_fetch_failure(const std::string& repo_name, const std::string& error);
    // A fetch that found nothing new after a failed one: that failure's error is cleared (one
    // the push side wrote later is left to it).
    void clear_fetch_error(const std::string& repo_name);
    void update_repo_push(const std::string& repo_name,
                          const std::optional<std::string>& error = std::nullopt);
    std::vector<std::string> get_unpushed_repos() const;
    // The `repos` object (an empty object when the document has none).
    const nlohmann::ordered_json& get_all_repos() const;
    void save();

    std::filesystem::path manifest_path;

private:
    nlohmann::ordered_json _load();
    platform::FileLock _open_locked() const;
    // Applies `change` to the document in the file as it is now and puts the result in the
    // file's place; `change` returns false when there is nothing to write. Without `change`
    // the in-memory document is written as it is.
    void _replace(const std::function<bool(nlohmann::ordered_json&)>& change);
    nlohmann::ordered_json _data;
};

// The `refs` member of a record as a RefMap; empty when absent, null or not an object.
RefMap refs_of(const nlohmann::ordered_json* state);

// A local wall-clock time as the manifest writes it: YYYY-MM-DDTHH:MM:SS, with .ffffff added
// when the microseconds are not zero.
std::string manifest_time_text(std::chrono::system_clock::time_point when);

}  // namespace tidelane
