/*
 * Compares and searches ref listings, and words or counts the pipelines' results. RefIndex hashes
 * a whole listing up front for repeated lookups by name, while RefWalk keeps a cursor and prepares
 * a search only once a name is not where the cursor stands. Both hold views into the caller's
 * RefMap, which must stay unchanged while they are in use.
 */
#include "types.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tidelane {

RefIndex::RefIndex(const RefMap& refs) : refs_(refs) {
    ids_.reserve(refs.size());
    // emplace keeps the first of a repeated name, which leaves ids_ smaller than refs_; same_as
    // tells a repeat by that.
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

// With unique names on both sides, equal sizes and every entry of `other` found here prove the
// sets equal, so no check the other way is needed.
bool RefIndex::same_as(const RefMap& other) const {
    if (other.size() != refs_.size() || ids_.size() != refs_.size()) return false;
    for (const auto& [name, id] : other)
        if (!holds(name, id)) return false;
    return true;
}

// Lists read from the same kind of source come in the same order: then no index is needed.
bool same_refs(const RefMap& a, const RefMap& b) { return a == b || RefIndex(a).same_as(b); }

// Looks for a neighbouring pair that does not strictly rise, so equal names fail too; a list of
// one or none passes.
bool names_rise(const RefMap& refs) {
    return std::adjacent_find(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return !(a.first < b.first); }) ==
           refs.end();
}

// In a, b, c, d, finding a moves the cursor to b; c is then searched for and moves it to d, which
// matches at once. A name not found leaves the cursor alone, so the next one can still match in
// place.
std::size_t RefWalk::find(std::string_view name) {
    if (next_ < refs_.size() && refs_[next_].first == name) return next_++;
    const std::size_t found = search(name);
    if (found != npos) next_ = found + 1;
    return found;
}

std::size_t RefWalk::search(std::string_view name) {
    if (!rising_) rising_ = names_rise(refs_);
    if (*rising_) {
        const auto it = std::lower_bound(refs_.begin(), refs_.end(), name,
                                         [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
        return it != refs_.end() && it->first == name ? static_cast<std::size_t>(it - refs_.begin()) : npos;
    }
    // Names that do not rise number at least two, so an empty at_ can only mean that the index is
    // not built yet.
    if (at_.empty()) {
        at_.reserve(refs_.size());
        for (std::size_t i = 0; i < refs_.size(); ++i) at_.emplace(refs_[i].first, i);
    }
    const auto it = at_.find(name);
    return it == at_.end() ? npos : it->second;
}

std::string diverged_text(const DivergedRef& d) {
    const std::string commit = d.commit.substr(0, 12);
    if (d.action == "kept") return fmt::format("{} → {} ({})", d.ref, d.kept_as, commit);
    if (d.action == "left") return fmt::format("{} (그대로 둠: {})", d.ref, commit);
    if (d.action == "overwritten") return fmt::format("{} (덮어씀: {})", d.ref, commit);
    // Any action other than the three above, "skipped" among them, is worded as skipped.
    return fmt::format("{} (건너뜀: {})", d.ref, commit);
}

namespace {
std::size_t count_status(const std::vector<RepoResult>& results, std::string_view status) {
    std::size_t n = 0;
    for (const auto& r : results) n += r.status == status;
    return n;
}
}  // namespace

// A dry run counts neither here nor in count_errors, so the two need not add up to the number of
// results.
std::size_t count_ok(const std::vector<RepoResult>& results) { return count_status(results, "ok"); }

std::size_t count_errors(const std::vector<RepoResult>& results) { return count_status(results, "error"); }

}  // namespace tidelane
