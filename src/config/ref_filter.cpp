/*
 * Turns the refs lists of the configuration into a filter over ref names. RefFilter::of validates
 * both lists, then splits the one that applies into inclusions and exclusions; chooses and chosen
 * work from that result, with listed_ telling a missing list from an empty one.
 */
#include "config/ref_filter.h"

#include <fmt/format.h>

#include <algorithm>

#include "errors.h"

namespace tidelane {
namespace {

// Whether `text` matches `pattern`, "*" standing for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
    // star remembers the latest "*" and resume where its run of text ends. On a mismatch that "*"
    // takes one character more and matching restarts behind it. With a*bc against abbc, c fails on
    // the second b, so resume goes from 1 to 2 and bc then matches. Earlier stars need no second
    // try, so there is no recursion.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A lone "!" is refused because nothing is left after it, and so is text holding a blank or an
// ASCII control character.
bool is_pattern(const nlohmann::ordered_json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    const std::string_view body = text.starts_with('!') ? std::string_view(text).substr(1) : std::string_view(text);
    return !body.empty() && std::none_of(body.begin(), body.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

const nlohmann::ordered_json* list_of(const nlohmann::ordered_json& holder) {
    const auto it = holder.is_object() ? holder.find("refs") : holder.end();
    return it == holder.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

void RefFilter::check(const nlohmann::ordered_json& holder, const std::string& shown) {
    const auto* list = list_of(holder);
    if (list && (!list->is_array() || !std::all_of(list->begin(), list->end(), is_pattern)))
        throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: {} (ref 패턴의 목록이어야 합니다, 예: refs/heads/*)", shown));
}

RefFilter RefFilter::of(const SyncConfig& cfg, const RepoConfig& repo) {
    // Both lists are checked even though one is used. The loop below relies on this: get_ref
    // throws a JSON type error, not a ConfigError, on a value that is no text.
    check(cfg, "refs");
    check(repo, "refs");
    // A repository's own empty list still replaces the top level's and, having no patterns, lets
    // every ref through.
    const auto* list = list_of(repo) ? list_of(repo) : list_of(cfg);
    RefFilter filter;
    if (!list) return filter;
    filter.listed_ = true;
    for (const auto& value : *list) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.starts_with('!')) filter.exclude_.push_back(text.substr(1));
        else filter.include_.push_back(text);
    }
    return filter;
}

bool RefFilter::chooses(std::string_view ref) const {
    const auto matches = [ref](const std::string& pattern) { return glob_match(pattern, ref); };
    if (std::any_of(exclude_.begin(), exclude_.end(), matches)) return false;
    return include_.empty() || std::any_of(include_.begin(), include_.end(), matches);
}

std::optional<RefMap> RefFilter::chosen(const RefMap& refs) const {
    if (!listed_) return std::nullopt;
    RefMap kept;
    for (const auto& entry : refs)
        if (chooses(entry.first)) kept.push_back(entry);
    return kept;
}

}  // namespace tidelane
