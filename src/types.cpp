#include "types.h"

#include <string_view>
#include <unordered_map>

namespace tidelane {

RefIndex::RefIndex(const RefMap& refs) : refs_(refs) {
    ids_.reserve(refs.size());
    for (const auto& [name, id] : refs) ids_.emplace(name, id);
}

bool RefIndex::holds(std::string_view name, std::string_view id) const {
    const auto it = ids_.find(name);
    return it != ids_.end() && it->second == id;
}

bool RefIndex::same_as(const RefMap& other) const {
    if (other.size() != refs_.size() || ids_.size() != refs_.size()) return false;
    for (const auto& [name, id] : other)
        if (!holds(name, id)) return false;
    return true;
}

bool same_refs(const RefMap& a, const RefMap& b) { return RefIndex(a).same_as(b); }

namespace {
std::size_t count_status(const std::vector<RepoResult>& results, std::string_view status) {
    std::size_t n = 0;
    for (const auto& r : results) n += r.status == status;
    return n;
}
}  // namespace

std::size_t count_ok(const std::vector<RepoResult>& results) { return count_status(results, "ok"); }

std::size_t count_errors(const std::vector<RepoResult>& results) { return count_status(results, "error"); }

}  // namespace tidelane
