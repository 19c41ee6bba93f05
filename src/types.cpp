#include "types.h"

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

}  // namespace tidelane
