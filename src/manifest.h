#pragma once
// manifest.json in the shared folder: the per-repository transfer state both sides share.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace tidelane {

class ManifestManager {
public:
    explicit ManifestManager(const std::filesystem::path& shared_folder);

    // The record, or nullptr when there is none (or it is an empty object).
    const nlohmann::ordered_json* get_repo_state(const std::string& repo_name) const;
    void update_repo_fetch(const std::string& repo_name, const std::string& bundle_file,
                           const std::string& bundle_type, const RefMap& refs,
                           const std::optional<std::string>& error = std::nullopt);
    void update_repo_push(const std::string& repo_name,
                          const std::optional<std::string>& error = std::nullopt);
    std::vector<std::string> get_unpushed_repos() const;
    // The `repos` object (an empty object when the document has none).
    const nlohmann::ordered_json& get_all_repos() const;
    void save();

    std::filesystem::path manifest_path;

private:
    nlohmann::ordered_json _load();
    nlohmann::ordered_json _data;
};

// The `refs` member of a record as a RefMap; empty when absent, null or not an object.
RefMap refs_of(const nlohmann::ordered_json* state);

}  // namespace tidelane
