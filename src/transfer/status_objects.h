#pragma once
// The manifest's records as monitoring reads them: one JSON object per repository, the same for
// `status --json` and for the document an event command receives.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tidelane {

// Over a one-way link each side keeps its own records, and the report says whose they are.
enum class LinkSide { fetch, push };

// Whose records these are: the push side's when any record has a push, else the fetch side's
// when any has a fetch; nothing for none.
std::optional<LinkSide> one_way_side(const nlohmann::ordered_json& repos);

// The records by name (byte order of UTF-8 text is code point order); none when `repos` is no object.
std::vector<std::pair<std::string, const nlohmann::ordered_json*>> sorted_records(const nlohmann::ordered_json& repos);

// A JSON array, one object per repository in name order, each with the same keys ("name",
// "last_fetch_time", "last_bundle_file", "last_bundle_type", "pushed", "push_time", "pending",
// "error", "diverged", "last_fetch_seconds", "last_push_seconds", "lfs"); a value the record lacks
// is null, "pending" is true for a repository waiting for a push, "error" is null when there is
// none, "diverged" lists what the last push found diverged on the closed remote ([] when nothing),
// the seconds are how long each side's last run of the repository took, and "lfs" is true while
// the repository's history uses Git LFS, whose file contents do not travel. With `side` (a one-way
// link) each object also has "side" ("fetch" or "push"), and on the fetch side "pending" is null:
// that side never hears of pushes.
nlohmann::ordered_json status_objects(const nlohmann::ordered_json& repos, const std::vector<std::string>& unpushed,
                                      std::optional<LinkSide> side = std::nullopt);

}  // namespace tidelane
