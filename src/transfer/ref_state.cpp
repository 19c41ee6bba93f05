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
// The same with the bundle's identity after the bundle line; written only when asked for, so that
// a push side that knows only the first form keeps reading what a default fetch side writes.
constexpr std::string_view kIndexedHeader = "# tidelane ref state 2";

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

bool starts_like_ref_state(std::string_view head) {
    return head.starts_with(kHeader) || head.starts_with(kIndexedHeader);
}

std::string format_ref_state(const RefState& state) {
    std::string text = fmt::format("{}\nrepository: {}\nsequence: {}\nbuilds-on: {}\nbundle: {}\n",
                                   state.indexed ? kIndexedHeader : kHeader, state.repository, state.sequence,
                                   state.builds_on, state.bundle.value_or("-"));
    if (state.indexed && state.bundle) {
        text += fmt::format("bundle-size: {}\nbundle-sha256: {}\n", state.bundle_size.value_or(0),
                            state.bundle_sha256.value_or(""));
        for (const auto& part : state.parts) text += fmt::format("part: {} {} {}\n", part.file, part.size, part.sha256);
    }
    if (state.lfs_archive) {
        text += fmt::format("lfs-archive: {}\n", *state.lfs_archive);
        if (state.indexed) {
            text += fmt::format("lfs-archive-size: {}\nlfs-archive-sha256: {}\n", state.lfs_archive_size.value_or(0),
                                state.lfs_archive_sha256.value_or(""));
            for (const auto& part : state.lfs_archive_parts)
                text += fmt::format("lfs-archive-part: {} {} {}\n", part.file, part.size, part.sha256);
        }
    }
    text += '\n';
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

bool is_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<file> <size> <sha256>" of a part line.
TransferPart part_of(std::string_view value) {
    const size_t first = value.find(' '), second = value.rfind(' ');
    if (first == std::string_view::npos || first == second) bad(fmt::format("part: {}", value));
    TransferPart part{std::string(value.substr(0, first)),
                      static_cast<std::uint64_t>(number_of(value.substr(first + 1, second - first - 1), "part")),
                      std::string(value.substr(second + 1))};
    if (!is_plain_word(part.file) || part.size == 0 || !is_sha256(part.sha256)) bad(fmt::format("part: {}", value));
    return part;
}

// The parts of a file add up to its size, and are at least two.
void check_parts(const std::vector<TransferPart>& parts, std::optional<std::uint64_t> size) {
    std::uint64_t parted = 0;
    for (const auto& part : parts) parted += part.size;
    if (!parts.empty() && (parts.size() < 2 || parted != size)) bad("조각의 크기를 더한 값이 번들 크기와 다릅니다");
}

// The LFS archive's lines from line `i`, when there are any (a head read may end among them);
// returns the line after them.
size_t lfs_archive_lines(const std::vector<std::string_view>& lines, size_t i, RefState& state) {
    if (i >= lines.size() || !lines[i].starts_with("lfs-archive: ")) return i;
    state.lfs_archive = std::string(field(lines[i++], "lfs-archive"));
    if (!is_plain_word(*state.lfs_archive)) bad("lfs-archive: " + *state.lfs_archive);
    if (!state.indexed || i + 1 >= lines.size()) return state.indexed ? lines.size() : i;
    state.lfs_archive_size = static_cast<std::uint64_t>(number_of(field(lines[i], "lfs-archive-size"), "lfs-archive-size"));
    state.lfs_archive_sha256 = std::string(field(lines[i + 1], "lfs-archive-sha256"));
    if (!is_sha256(*state.lfs_archive_sha256)) bad("lfs-archive-sha256: " + *state.lfs_archive_sha256);
    for (i += 2; i < lines.size() && lines[i].starts_with("lfs-archive-part: "); ++i)
        state.lfs_archive_parts.push_back(part_of(lines[i].substr(18)));
    return i;
}

struct Header {
    RefState state;
    size_t refs_from = 0;  // the first ref line; lines.size() when the text was cut within the header
};

// With `whole` false the text may end anywhere after the bundle line (a head read of a file).
Header header_of(const std::vector<std::string_view>& lines, bool whole) {
    if (lines.empty() || (lines[0] != kHeader && lines[0] != kIndexedHeader) || lines.size() < 5) bad("머리글이 없습니다");
    const bool indexed = lines[0] == kIndexedHeader;
    Header header;
    RefState& state = header.state;
    state.indexed = indexed;
    state.repository = std::string(field(lines[1], "repository"));
    state.sequence = number_of(field(lines[2], "sequence"), "sequence");
    state.builds_on = number_of(field(lines[3], "builds-on"), "builds-on");
    const std::string_view bundle = field(lines[4], "bundle");
    if (bundle != "-") state.bundle = std::string(bundle);
    size_t i = 5;
    if (indexed && state.bundle && lines.size() >= 7) {
        state.bundle_size = static_cast<std::uint64_t>(number_of(field(lines[5], "bundle-size"), "bundle-size"));
        state.bundle_sha256 = std::string(field(lines[6], "bundle-sha256"));
        if (!is_sha256(*state.bundle_sha256)) bad("bundle-sha256: " + *state.bundle_sha256);
        i = 7;
    }
    for (; indexed && i < lines.size() && lines[i].starts_with("part: "); ++i) state.parts.push_back(part_of(lines[i].substr(6)));
    i = lfs_archive_lines(lines, i, state);
    // A transfer a second for thirty million years stays below the bound, so one counted on from
    // any state can never overflow.
    constexpr long long kMaxSequence = 1'000'000'000'000'000;
    if (state.repository.empty() || state.sequence < 1 || state.sequence > kMaxSequence ||
        state.builds_on >= state.sequence ||
        (state.bundle && (!is_plain_word(*state.bundle) || (!indexed && !is_bundle_name(*state.bundle)))))
        bad("머리글이 올바르지 않습니다");
    const bool lfs_whole = !state.lfs_archive || !indexed || state.lfs_archive_size;
    if (i == lines.size() && !whole && (!indexed || !state.bundle || state.bundle_size)) {
        header.refs_from = i;
        return header;
    }
    if (i >= lines.size() || !lines[i].empty() || (indexed && state.bundle && !state.bundle_size) || !lfs_whole)
        bad("머리글이 올바르지 않습니다");
    check_parts(state.parts, state.bundle_size);
    check_parts(state.lfs_archive_parts, state.lfs_archive_size);
    header.refs_from = i + 1;
    return header;
}

}  // namespace

RefState parse_ref_state_header(std::string_view head) { return header_of(lines_of(head, false), false).state; }

RefState parse_ref_state(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text, true);
    Header header = header_of(lines, true);
    RefState& state = header.state;
    state.refs.reserve(lines.size() - std::min(header.refs_from, lines.size()));
    for (size_t i = header.refs_from; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t blank = line.find(' ');
        const std::string_view id = line.substr(0, blank);
        const std::string_view name = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (!is_object_id(id) || !name.starts_with("refs/") || !is_plain_word(name))
            bad(fmt::format("{}번째 줄", i + 1));
        state.refs.emplace_back(std::string(name), std::string(id));
    }
    // The fetch side writes refs as git lists them, by name: then they need no index to tell a repeat.
    if (!names_rise(state.refs)) {
        std::unordered_set<std::string_view> names;
        names.reserve(state.refs.size());
        for (const auto& [name, id] : state.refs)
            if (!names.insert(name).second) bad(fmt::format("ref가 두 번 나옵니다: {}", name));
    }
    return std::move(header.state);
}

}  // namespace tidelane
