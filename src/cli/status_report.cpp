#include "cli/status_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "config/config.h"
#include "transfer/manifest.h"
#include "util/display_width.h"
#include "util/escape_controls.h"
#include "util/json_values.h"

namespace tidelane {
namespace {

using nlohmann::ordered_json;
using util::member;

constexpr std::size_t kSeparatorWidth = 95;
constexpr std::size_t kTimeLength = 19;  // columns of date and time, without the fraction of a second
constexpr std::size_t kErrorLength = 30;  // columns

using util::escape_controls;

// Columns count as a console shows them: a Hangul syllable or other wide character takes two.
std::string format_line(const std::string& name, const std::string& time, const std::string& pushed,
                        const std::string& type, const std::string& error) {
    using util::pad_to_columns;
    return pad_to_columns(name, 25) + ' ' + pad_to_columns(time, 22) + ' ' + pad_to_columns(pushed, 10) + ' ' +
           pad_to_columns(type, 15) + ' ' + error + '\n';
}

// Records of a shape the program never writes are shown, not refused: a record that is no object
// reads as one without members, a null `last_bundle_type` as a missing one, and a time, type or
// error that is no text by its JSON text (cut like text). Whoever can write the shared folder
// writes these texts: their control characters are shown as escapes, so they cannot drive the
// operator's terminal or shift the columns.
std::string shown_text(const ordered_json& value) {
    return escape_controls(value.is_string() ? value.get<std::string>()
                                             : value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string time_column(const ordered_json& record) {
    const ordered_json* time = member(record, "last_fetch_time");
    if (!time || is_empty_value(*time)) return "-";
    return std::string(util::first_columns(shown_text(*time), kTimeLength));
}

std::string pushed_column(const ordered_json& record) {
    const ordered_json* pushed = member(record, "pushed");
    return pushed && pushed->is_boolean() && pushed->get<bool>() ? "O" : "X";
}

std::string type_column(const ordered_json& record) {
    const ordered_json* type = member(record, "last_bundle_type");
    if (!type || type->is_null()) return "-";
    return shown_text(*type);
}

std::string error_column(const ordered_json& record) {
    const ordered_json* error = member(record, "error");
    if (!error || is_empty_value(*error)) return "-";
    std::string text = shown_text(*error);
    if (util::display_width(text) <= kErrorLength) return text;
    return std::string(util::first_columns(text, kErrorLength - 3)) + "...";
}

// The records by name; byte order of UTF-8 text is code point order.
std::vector<std::pair<std::string, const ordered_json*>> sorted_rows(const ordered_json& repos) {
    std::vector<std::pair<std::string, const ordered_json*>> rows;
    if (!repos.is_object()) return rows;
    for (auto it = repos.begin(); it != repos.end(); ++it) rows.emplace_back(it.key(), &it.value());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

// A text member as it is, anything else (absent, empty, of another type) as null.
ordered_json text_or_null(const ordered_json& record, const char* key) {
    const ordered_json* value = member(record, key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty() ? *value : ordered_json();
}

ordered_json number_or_null(const ordered_json& record, const char* key) {
    const ordered_json* value = member(record, key);
    return value && value->is_number() ? *value : ordered_json();
}

ordered_json diverged_json(const ordered_json& record) {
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
    for (const auto& [name, record] : repos.items())
        if (record.is_object() && record.contains("push_time") && record["push_time"].is_string()) return LinkSide::push;
    for (const auto& [name, record] : repos.items())
        if (record.is_object() && record.contains("last_fetch_time") && record["last_fetch_time"].is_string())
            return LinkSide::fetch;
    return std::nullopt;
}

std::string format_status_json(const ordered_json& repos, const std::vector<std::string>& unpushed,
                               std::optional<LinkSide> side) {
    ordered_json list = ordered_json::array();
    for (const auto& [name, record] : sorted_rows(repos)) {
        const ordered_json* pushed = member(*record, "pushed");
        // Over a one-way link the fetch side never hears what was pushed.
        const ordered_json pending = side == LinkSide::fetch
                                         ? ordered_json()
                                         : ordered_json(std::find(unpushed.begin(), unpushed.end(), name) != unpushed.end());
        list.push_back({{"name", name},
                        {"last_fetch_time", text_or_null(*record, "last_fetch_time")},
                        {"last_bundle_file", text_or_null(*record, "last_bundle_file")},
                        {"last_bundle_type", text_or_null(*record, "last_bundle_type")},
                        {"pushed", pushed != nullptr && !is_empty_value(*pushed)},
                        {"push_time", text_or_null(*record, "push_time")},
                        {"pending", pending},
                        {"error", text_or_null(*record, "error")},
                        {"diverged", diverged_json(*record)},
                        {"last_fetch_seconds", number_or_null(*record, "last_fetch_seconds")},
                        {"last_push_seconds", number_or_null(*record, "last_push_seconds")}});
        if (side) list.back()["side"] = *side == LinkSide::fetch ? "fetch" : "push";
    }
    return list.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string format_status_report(const ordered_json& repos, const std::vector<std::string>& unpushed,
                                 std::optional<LinkSide> side) {
    if (!repos.is_object() || repos.empty()) return "동기화 기록이 없습니다.\n";

    const auto rows = sorted_rows(repos);
    std::string out = "\n";
    if (side == LinkSide::fetch)
        out += "단방향 링크의 송신 측 (fetch) 기록입니다. push 여부는 수신 측의 status가 알려 줍니다.\n\n";
    if (side == LinkSide::push) out += "단방향 링크의 수신 측 (push) 기록입니다.\n\n";
    out += format_line("Repo", "마지막 Fetch", "Push 여부", "번들 타입", "오류");
    out += std::string(kSeparatorWidth, '-') + '\n';
    for (const auto& [name, record] : rows) {
        out += format_line(escape_controls(name), time_column(*record), pushed_column(*record), type_column(*record),
                           error_column(*record));
    }
    if (!unpushed.empty() && side != LinkSide::fetch) {
        std::vector<std::string> shown;
        shown.reserve(unpushed.size());
        for (const auto& name : unpushed) shown.push_back(escape_controls(name));
        out += fmt::format("\n미 push repo: {}\n", fmt::join(shown, ", "));
    }
    std::string diverged;
    for (const auto& [name, record] : rows)
        for (const auto& d : diverged_of(record))
            diverged += fmt::format("  {}: {}\n", escape_controls(name), escape_controls(diverged_text(d)));
    if (!diverged.empty()) out += "\n폐쇄망에서 갈라진 ref (보존 브랜치나 운영자의 결정을 기다림):\n" + diverged;
    out += '\n';
    return out;
}

void print_status_report(const ManifestManager& manifest, bool as_json, bool one_way) {
    const auto& repos = manifest.get_all_repos();
    const auto unpushed = manifest.get_unpushed_repos();
    const auto side = one_way ? one_way_side(repos) : std::nullopt;
    std::cout << (as_json ? format_status_json(repos, unpushed, side) : format_status_report(repos, unpushed, side))
              << std::flush;
}

}  // namespace tidelane
