#include "cli/status_report.h"

#include <fmt/format.h>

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

}  // namespace

std::string format_status_json(const ordered_json& repos, const std::vector<std::string>& unpushed,
                               std::optional<LinkSide> side) {
    return status_objects(repos, unpushed, side).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string format_status_report(const ordered_json& repos, const std::vector<std::string>& unpushed,
                                 std::optional<LinkSide> side) {
    if (!repos.is_object() || repos.empty()) return "동기화 기록이 없습니다.\n";

    const auto rows = sorted_records(repos);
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
    std::vector<std::string> lfs;
    for (const auto& [name, record] : rows)
        if (uses_lfs(record)) lfs.push_back(escape_controls(name));
    if (!lfs.empty())
        out += fmt::format("\nGit LFS를 쓰는 repo (포인터 파일만 옮겨지고 LFS 파일 내용은 옮겨지지 않습니다): {}\n",
                           fmt::join(lfs, ", "));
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
