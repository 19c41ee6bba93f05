#include "transfer/ref_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_set>

#include "transfer/bundle_file.h"
#include "util/text.h"

namespace tidelane {
namespace {

constexpr std::string_view kHeader = "# tidelane ref state 1";

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("ref 상태 파일이 올바르지 않습니다: " + what); }

// A word of git's: no blank, no control character.
bool is_plain_word(std::string_view word) {
    return !word.empty() && std::none_of(word.begin(), word.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

bool is_object_id(std::string_view id) {
    return (id.size() == 40 || id.size() == 64) &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

long long number_of(std::string_view text, const char* key) {
    long long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) bad(fmt::format("{}: {}", key, text));
    return value;
}

// The value of the line "<key>: <value>".
std::string_view field(std::string_view line, std::string_view key) {
    if (line.size() < key.size() + 2 || line.substr(0, key.size()) != key || line.substr(key.size(), 2) != ": ")
        bad(fmt::format("'{}' 줄이 없습니다", key));
    return line.substr(key.size() + 2);
}

}  // namespace

std::string ref_state_file_name(const std::string& repository, const std::string& timestamp) {
    return fmt::format("{}_{}.refs", repository, timestamp);
}

bool is_ref_state_name(const std::string& name) { return bundle_name_key(name).ends_with(".refs"); }

std::string format_ref_state(const RefState& state) {
    std::string text = fmt::format("{}\nrepository: {}\nsequence: {}\nbuilds-on: {}\nbundle: {}\n\n", kHeader,
                                   state.repository, state.sequence, state.builds_on, state.bundle.value_or("-"));
    for (const auto& [name, id] : state.refs) text += fmt::format("{} {}\n", id, name);
    return text;
}

namespace {

// The lines of `text` up to its last line break; with `whole`, text after it is an error.
std::vector<std::string_view> lines_of(std::string_view text, bool whole) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (whole) bad("마지막 줄이 끝나지 않았습니다");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

RefState header_of(const std::vector<std::string_view>& lines) {
    if (lines.size() < 6 || lines[0] != kHeader) bad("머리글이 없습니다");
    RefState state;
    state.repository = std::string(field(lines[1], "repository"));
    state.sequence = number_of(field(lines[2], "sequence"), "sequence");
    state.builds_on = number_of(field(lines[3], "builds-on"), "builds-on");
    const std::string_view bundle = field(lines[4], "bundle");
    if (bundle != "-") state.bundle = std::string(bundle);
    // A transfer a second for thirty million years stays below the bound, so one counted on from
    // any state can never overflow.
    constexpr long long kMaxSequence = 1'000'000'000'000'000;
    if (state.repository.empty() || state.sequence < 1 || state.sequence > kMaxSequence ||
        state.builds_on >= state.sequence ||
        (state.bundle && (!is_plain_word(*state.bundle) || !is_bundle_name(*state.bundle))) || !lines[5].empty())
        bad("머리글이 올바르지 않습니다");
    return state;
}

}  // namespace

RefState parse_ref_state_header(std::string_view head) { return header_of(lines_of(head, false)); }

RefState parse_ref_state(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text, true);
    RefState state = header_of(lines);
    std::unordered_set<std::string_view> names;
    for (size_t i = 6; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t blank = line.find(' ');
        const std::string_view id = line.substr(0, blank);
        const std::string_view name = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (!is_object_id(id) || !name.starts_with("refs/") || !is_plain_word(name))
            bad(fmt::format("{}번째 줄", i + 1));
        if (!names.insert(name).second) bad(fmt::format("ref가 두 번 나옵니다: {}", name));
        state.refs.emplace_back(std::string(name), std::string(id));
    }
    return state;
}

}  // namespace tidelane
