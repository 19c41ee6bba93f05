#pragma once
// Records shared by the pipelines, the manifest store and the command layer.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tidelane {

// Full ref name to object id, in the order git listed them; names are unique.
using RefMap = std::vector<std::pair<std::string, std::string>>;

// Same names with the same ids, order aside.
bool same_refs(const RefMap& a, const RefMap& b);

// What a pipeline returns for one repository; an empty optional is a field that is absent.
struct RepoResult {
    std::string repo;
    std::string status;  // "ok", "error" or "dry-run"
    std::optional<std::string> type;
    std::optional<std::string> bundle;  // absent also stands for the null of a "no-change" result
    std::optional<double> size_mb;
    std::optional<long long> bundles_processed;
    std::optional<long long> bundles_pending;
    std::optional<std::string> error;
};

}  // namespace tidelane
