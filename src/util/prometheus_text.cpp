/*
 * Writes metric samples as exposition text and reads such text back. Writing goes family by family
 * and formats the samples whose name matches; reading goes line by line, first through read_series
 * for name and labels, then through the number that follows. read_series undoes the escapes that
 * escape_label_value makes, so the two have to change together.
 */
#include "util/prometheus_text.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "util/text.h"

namespace tidelane::util {
namespace {

// Help text runs unquoted to the end of its line, so a double quote needs no escape here, unlike
// in a label value.
std::string escape_help(std::string_view help) {
    std::string out;
    for (const char c : help) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string sample_line(const MetricSample& sample) {
    std::string line = sample.name;
    if (!sample.labels.empty()) {
        line += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
            if (i > 0) line += ',';
            line += sample.labels[i].first + "=\"" + escape_label_value(sample.labels[i].second) + '"';
        }
        line += '}';
    }
    // For a double, "{}" gives the shortest digits that read back as the same value. A sample
    // `load` with label cpu = 0 and value 0.5 becomes `load{cpu="0"} 0.5`.
    return line + ' ' + fmt::format("{}", sample.value) + '\n';
}

// Digits are refused in first place only; read_series passes `first` as true while the name it
// gathers is still empty.
bool is_name_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return letter || (!first && c >= '0' && c <= '9');
}

// `name{label="value",...}` from `at`; `at` ends past it. Nothing when the text is no sample's.
std::optional<MetricSample> read_series(std::string_view line, std::size_t& at) {
    MetricSample sample;
    while (at < line.size() && is_name_char(line[at], sample.name.empty())) sample.name += line[at++];
    if (sample.name.empty()) return std::nullopt;
    // A sample without labels ends here, with `at` on the character after the name, where the
    // caller looks for the number.
    if (at >= line.size() || line[at] != '{') return sample;
    ++at;
    while (at < line.size() && line[at] != '}') {
        std::string label;
        while (at < line.size() && is_name_char(line[at], label.empty())) label += line[at++];
        // `at` is at most the line's length, so substr cannot throw; at the end of the line it
        // gives a shorter text, which simply does not match.
        if (label.empty() || line.substr(at, 2) != "=\"") return std::nullopt;
        at += 2;
        std::string value;
        for (; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                value += line[at];
                continue;
            }
            if (++at >= line.size()) return std::nullopt;
            // An escape is consumed as a pair, so two backslashes followed by n give one backslash
            // and an n, not a line break. Any escaped character other than n stands for itself.
            value += line[at] == 'n' ? '\n' : line[at];
        }
        // The line ended inside the quotes, so the whole series is refused rather than returned
        // with a cut value.
        if (at >= line.size()) return std::nullopt;
        ++at;  // the closing quote
        sample.labels.emplace_back(std::move(label), std::move(value));
        // The comma is skipped when present, and the loop then tests for the brace again, so a
        // trailing comma as in `{a="1",}` is accepted.
        if (at < line.size() && line[at] == ',') ++at;
    }
    if (at >= line.size()) return std::nullopt;
    ++at;  // the closing brace
    return sample;
}

}  // namespace

std::string escape_label_value(std::string_view value) {
    std::string out;
    // One pass over the input keeps the added backslashes from being escaped again, as successive
    // replacements in the wrong order would do.
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string prometheus_text(const std::vector<MetricFamily>& families, const std::vector<MetricSample>& samples) {
    std::string text;
    for (const auto& family : families) {
        std::string lines;
        // All samples are scanned for each family, which brings scattered samples of one family
        // together under one header while keeping their relative order.
        for (const auto& sample : samples)
            if (sample.name == family.name) lines += sample_line(sample);
        // The lines are built before the header, so a family without samples leaves no HELP or
        // TYPE behind.
        if (lines.empty()) continue;
        text += fmt::format("# HELP {} {}\n# TYPE {} {}\n", family.name, escape_help(family.help), family.name, family.type);
        text += lines;
    }
    return text;
}

std::vector<MetricSample> read_prometheus_samples(std::string_view text) {
    std::vector<MetricSample> samples;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t at = 0;
        auto sample = read_series(line, at);
        if (!sample) continue;
        const std::string_view rest = trim(line.substr(at));
        // The number ends at the first blank, which drops a timestamp: from `up 1 5000` only the 1
        // is read. Without a blank, npos takes the whole rest.
        const std::string_view number = rest.substr(0, rest.find_first_of(" \t"));
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), sample->value);
        // The entire token must be a number: `1x` stops early, and a missing or out-of-range value
        // sets an error; either way the line is skipped.
        if (error != std::errc() || end != number.data() + number.size()) continue;
        samples.push_back(std::move(*sample));
    }
    return samples;
}

// The first label of that name wins. The pointer goes into `sample`, so it must not outlive the
// sample or a change to its labels.
const std::string* label_of(const MetricSample& sample, std::string_view label) {
    for (const auto& [name, value] : sample.labels)
        if (name == label) return &value;
    return nullptr;
}

}  // namespace tidelane::util
