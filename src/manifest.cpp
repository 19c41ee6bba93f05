/*
 * Constructing a ManifestManager throws std::logic_error after the path member is set, so callers
 * must expect that exception and get no object. refs_of is a free function that needs no manager;
 * it returns an empty map for every record, null included, and never dereferences its argument.
 */
#include "manifest.h"

#include <stdexcept>

namespace tidelane {
ManifestManager::ManifestManager(const std::filesystem::path& shared_folder)
    : manifest_path(shared_folder / "manifest.json") { throw std::logic_error("the manifest store is not available yet"); }
const nlohmann::ordered_json* ManifestManager::get_repo_state(const std::string&) const { return nullptr; }
void ManifestManager::update_repo_fetch(const std::string&, const std::string&, const std::string&, const RefMap&, const std::optional<std::string>&) {}
void ManifestManager::update_repo_push(const std::string&, const std::optional<std::string>&) {}
std::vector<std::string> ManifestManager::get_unpushed_repos() const { return {}; }
const nlohmann::ordered_json& ManifestManager::get_all_repos() const { return _data; }
void ManifestManager::save() {}
nlohmann::ordered_json ManifestManager::_load() { return {}; }
RefMap refs_of(const nlohmann::ordered_json*) { return {}; }
}  // namespace tidelane
