#include "types.h"

#include <string_view>
#include <unordered_map>

namespace tidelane {

bool same_refs(const RefMap& a, const RefMap& b) {
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string_view, std::string_view> index;
    index.reserve(a.size());
    for (const auto& [name, id] : a) index.emplace(name, id);
    for (const auto& [name, id] : b) {
        auto it = index.find(name);
        if (it == index.end() || it->second != id) return false;
    }
    return index.size() == b.size();
}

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
