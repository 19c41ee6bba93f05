/*
 * Turns the manifest's records into the JSON array that monitoring reads. status_objects takes the
 * records in name order from sorted_records and builds one object from each, with small helpers
 * that turn missing or mistyped values into null so that the keys stay the same. It does not work
 * out the side itself but takes it as an argument, which one_way_side can supply.
 */
#include "transfer/status_objects.h"

#include <algorithm>

#include "transfer/manifest.h"
#include "util/json_values.h"

namespace tidelane {
namespace {

using nlohmann::ordered_json;
using util::member;

// A text member as it is, anything else (absent, empty, of another type) as null.
ordered_json text_or_null(const ordered_json& record, const char* key) {
    const ordered_json* value = member(record, key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty() ? *value : ordered_json();
}

// A 0 stays 0 and so differs from null, unlike empty text, which text_or_null turns into null.
ordered_json number_or_null(const ordered_json& record, const char* key) {
    const ordered_json* value = member(record, key);
    return value && value->is_number() ? *value : ordered_json();
}

ordered_json diverged_json(const ordered_json& record) {
    // Made an array from the start: a default ordered_json is null, and a record with nothing
    // diverged must give [].
    ordered_json list = ordered_json::array();
    for (const auto& d : diverged_of(&record))
        list.push_back({{"ref", d.ref},
                        {"commit", d.commit},
                        {"action", d.action},
                        {"kept_as", d.kept_as.empty() ? ordered_json() : ordered_json(d.kept_as)}});
    return list;
}

}  // namespace

std::optional<LinkSide> one_way_side(const ordered_json& repos) {
    if (!repos.is_object()) return std::nullopt;
    // Two passes, so that one push anywhere outweighs every fetch: with A holding only
    // last_fetch_time and B a push_time, the answer is push whatever their order. contains must
    // come before [], which on a const object needs the key to exist.
    for (const auto& [name, record] : repos.items())
        if (record.is_object() && record.contains("push_time") && record["push_time"].is_string()) return LinkSide::push;
    for (const auto& [name, record] : repos.items())
        if (record.is_object() && record.contains("last_fetch_time") && record["last_fetch_time"].is_string())
            return LinkSide::fetch;
    return std::nullopt;
}

// The pointers lead into `repos` itself, so they hold only while it lives unchanged. ordered_json
// keeps insertion order, hence the sort.
std::vector<std::pair<std::string, const ordered_json*>> sorted_records(const ordered_json& repos) {
    std::vector<std::pair<std::string, const ordered_json*>> rows;
    if (!repos.is_object()) return rows;
    for (auto it = repos.begin(); it != repos.end(); ++it) rows.emplace_back(it.key(), &it.value());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

ordered_json status_objects(const ordered_json& repos, const std::vector<std::string>& unpushed,
                            std::optional<LinkSide> side) {
    ordered_json list = ordered_json::array();
    for (const auto& [name, record] : sorted_records(repos)) {
        const ordered_json* pushed = member(*record, "pushed");
        // Over a one-way link the fetch side never hears what was pushed.
        const ordered_json pending = side == LinkSide::fetch
                                         ? ordered_json()
                                         : ordered_json(std::find(unpushed.begin(), unpushed.end(), name) != unpushed.end());
        // `pending` is true or false also when `side` is empty, since an empty optional never
        // equals LinkSide::fetch.
        list.push_back({{"name", name},
                        {"last_fetch_time", text_or_null(*record, "last_fetch_time")},
                        {"last_bundle_file", text_or_null(*record, "last_bundle_file")},
                        {"last_bundle_type", text_or_null(*record, "last_bundle_type")},
                        {"pushed", pushed != nullptr && !util::is_empty_value(*pushed)},
                        {"push_time", text_or_null(*record, "push_time")},
                        {"pending", pending},
                        {"error", text_or_null(*record, "error")},
                        {"diverged", diverged_json(*record)},
                        {"last_fetch_seconds", number_or_null(*record, "last_fetch_seconds")},
                        {"last_push_seconds", number_or_null(*record, "last_push_seconds")},
                        {"lfs", uses_lfs(record)}});
        // Added only for a one-way link: without `side` the key is absent, not null.
        if (side) list.back()["side"] = *side == LinkSide::fetch ? "fetch" : "push";
    }
    return list;
}

}  // namespace tidelane
