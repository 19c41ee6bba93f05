/*
 * Refuses with std::logic_error to load a configuration, to name a bundle or mirror folder or to
 * read a repository's text, while get_pat finds no token, build_authenticated_url hands the url
 * back unchanged and is_empty_value answers true.
 */
#include "config.h"

#include <stdexcept>

namespace tidelane {
SyncConfig load_config(const std::string&) { throw std::logic_error("not available yet"); }
std::optional<std::string> get_pat(const SyncConfig&) { return std::nullopt; }
std::string build_authenticated_url(const std::string& url, const std::optional<std::string>&) { return url; }
std::filesystem::path get_bundle_dir(const SyncConfig&, const std::string&) { throw std::logic_error("not available yet"); }
std::filesystem::path get_mirror_dir(const SyncConfig&, const std::string&) { throw std::logic_error("not available yet"); }
bool is_empty_value(const nlohmann::ordered_json&) { return true; }
std::string repo_text(const RepoConfig&, const std::string&) { throw std::logic_error("not available yet"); }
}  // namespace tidelane
