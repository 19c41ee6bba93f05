#include "types.h"

#include <fmt/format.h>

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

std::optional<std::string> RefIndex::id_of(std::string_view name) const {
    const auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return std::string(it->second);
}

bool RefIndex::same_as(const RefMap& other) const {
    if (other.size() != refs_.size() || ids_.size() != refs_.size()) return false;
    for (const auto& [name, id] : other)
        if (!holds(name, id)) return false;
    return true;
}

bool same_refs(const RefMap& a, const RefMap& b) { return RefIndex(a).same_as(b); }

std::string diverged_text(const DivergedRef& d) {
    const std::string commit = d.commit.substr(0, 12);
    if (d.action == "kept") return fmt::format("{} → {} ({})", d.ref, d.kept_as, commit);
    if (d.action == "left") return fmt::format("{} (그대로 둠: {})", d.ref, commit);
    if (d.action == "overwritten") return fmt::format("{} (덮어씀: {})", d.ref, commit);
    return fmt::format("{} (건너뜀: {})", d.ref, commit);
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
