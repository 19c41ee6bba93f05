#include "status_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "config.h"
#include "manifest.h"
#include "util/json_values.h"
#include "util/text.h"

namespace tidelane {
namespace {

using nlohmann::ordered_json;
using util::member;

constexpr std::size_t kSeparatorWidth = 95;
constexpr std::size_t kTimeLength = 19;  // date and time, without the fraction of a second
constexpr std::size_t kErrorLength = 30;

using util::code_points;

// The first `count` code points of `text`.
std::string first_code_points(const std::string& text, std::size_t count) {
    return std::string(util::first_code_points(text, count));
}

std::string pad_right(const std::string& text, std::size_t width) {
    const std::size_t length = code_points(text);
    return length >= width ? text : text + std::string(width - length, ' ');
}

std::string format_line(const std::string& name, const std::string& time, const std::string& pushed,
                        const std::string& type, const std::string& error) {
    return pad_right(name, 25) + ' ' + pad_right(time, 22) + ' ' + pad_right(pushed, 10) + ' ' +
           pad_right(type, 15) + ' ' + error + '\n';
}

// Whoever can write the shared folder writes these texts: control characters (C0, DEL and C1,
// where ESC and CSI start terminal commands) are shown as escapes, so they cannot drive the
// operator's terminal or shift the columns.
std::string escape_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{:04x}", next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Records of a shape the program never writes are shown, not refused: a record that is no object
// reads as one without members, a null `last_bundle_type` as a missing one, and a time, type or
// error that is no text by its JSON text (cut like text).
std::string shown_text(const ordered_json& value) {
    return escape_controls(value.is_string() ? value.get<std::string>()
                                             : value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}


std::string time_column(const ordered_json& record) {
    const ordered_json* time = member(record, "last_fetch_time");
    if (!time || is_empty_value(*time)) return "-";
    return first_code_points(shown_text(*time), kTimeLength);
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
    if (code_points(text) <= kErrorLength) return text;
    return first_code_points(text, kErrorLength - 3) + "...";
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

}  // namespace

std::string format_status_json(const ordered_json& repos, const std::vector<std::string>& unpushed) {
    ordered_json list = ordered_json::array();
    for (const auto& [name, record] : sorted_rows(repos)) {
        const ordered_json* pushed = member(*record, "pushed");
        list.push_back({{"name", name},
                        {"last_fetch_time", text_or_null(*record, "last_fetch_time")},
                        {"last_bundle_file", text_or_null(*record, "last_bundle_file")},
                        {"last_bundle_type", text_or_null(*record, "last_bundle_type")},
                        {"pushed", pushed != nullptr && !is_empty_value(*pushed)},
                        {"push_time", text_or_null(*record, "push_time")},
                        {"pending", std::find(unpushed.begin(), unpushed.end(), name) != unpushed.end()},
                        {"error", text_or_null(*record, "error")}});
    }
    return list.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string format_status_report(const ordered_json& repos, const std::vector<std::string>& unpushed) {
    if (!repos.is_object() || repos.empty()) return "동기화 기록이 없습니다.\n";

    const auto rows = sorted_rows(repos);
    std::string out = "\n";
    out += format_line("Repo", "마지막 Fetch", "Push 여부", "번들 타입", "오류");
    out += std::string(kSeparatorWidth, '-') + '\n';
    for (const auto& [name, record] : rows) {
        out += format_line(escape_controls(name), time_column(*record), pushed_column(*record), type_column(*record),
                           error_column(*record));
    }
    if (!unpushed.empty()) {
        std::vector<std::string> shown;
        shown.reserve(unpushed.size());
        for (const auto& name : unpushed) shown.push_back(escape_controls(name));
        out += fmt::format("\n미 push repo: {}\n", fmt::join(shown, ", "));
    }
    out += '\n';
    return out;
}

void print_status_report(const ManifestManager& manifest, bool as_json) {
    const auto& repos = manifest.get_all_repos();
    const auto unpushed = manifest.get_unpushed_repos();
    std::cout << (as_json ? format_status_json(repos, unpushed) : format_status_report(repos, unpushed)) << std::flush;
}

}  // namespace tidelane
