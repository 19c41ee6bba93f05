/*
 * Turns a progress snapshot into one line that fits a given width. The bytes and the time left
 * form a fixed tail, while the list of named repositories shrinks until the whole line fits.
 * Nothing here keeps state, so the same snapshot and width give the same text.
 */
#include "log/status_line.h"

#include <fmt/format.h>

#include "util/display_width.h"
#include "util/escape_controls.h"

namespace tidelane {
namespace {

std::string clock_text(std::chrono::milliseconds elapsed) {
    // The cast drops the fraction: 59,999 ms shows as 0:59. From an hour on, 3725 seconds becomes
    // 1:02:05.
    const long long total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (total >= 3600) return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string bytes_text(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return fmt::format("{} B", bytes);
    // Starts at KB, so 1536 bytes gives 1.5 KB. The loop stops at the last unit, and larger
    // amounts stay in TB.
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    for (; value >= 1024 && unit + 1 < std::size(kUnits); ++unit) value /= 1024;
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// Rounded up to whole minutes from a minute on: a guess should not promise too soon.
std::string time_left_text(std::chrono::seconds left) {
    const long long seconds = left.count();
    if (seconds < 60) return fmt::format("{}초", seconds);
    // 61 seconds gives 2 minutes; 3541 gives 60, which the next lines show as one hour.
    const long long minutes = (seconds + 59) / 60;
    if (minutes < 60) return fmt::format("{}분", minutes);
    return minutes % 60 == 0 ? fmt::format("{}시간", minutes / 60)
                             : fmt::format("{}시간 {}분", minutes / 60, minutes % 60);
}

std::string running_text(const RunningRepo& r) {
    // Names and steps are escaped before their width is measured, so the fit is judged on the text
    // really shown.
    const std::string name = util::escape_controls(r.name);
    if (r.step.empty()) return fmt::format("{} ({})", name, clock_text(r.elapsed));
    return fmt::format("{} ({} {})", name, util::escape_controls(r.step), clock_text(r.elapsed));
}

// The line with the first `named` running repositories named and the others counted.
std::string line_naming(const ProgressSnapshot& p, std::size_t named, const std::string& tail) {
    std::string line = fmt::format("[{}/{}]", p.done, p.total);
    if (!p.running.empty()) {
        line += fmt::format(" {} 실행 중", p.running.size());
        // `named` must not exceed the number running, as the index is not checked.
        for (std::size_t i = 0; i < named; ++i) line += (i == 0 ? ": " : ", ") + running_text(p.running[i]);
        // With nobody named, the count before the colon already tells everything, so no remainder
        // is added.
        if (named > 0 && named < p.running.size()) line += fmt::format(" 외 {}", p.running.size() - named);
    }
    return line + tail;
}

}  // namespace

std::string status_line_text(const ProgressSnapshot& progress, std::size_t columns) {
    std::string tail;
    if (progress.bytes > 0) tail += " · " + bytes_text(progress.bytes);
    if (progress.time_left) tail += " · 남은 시간 약 " + time_left_text(*progress.time_left);
    // The loop has no end condition because an unsigned count is never below zero; the return at
    // named == 0 comes before the decrement could wrap. Three running repositories are tried as 3,
    // 2, 1 and 0 names.
    for (std::size_t named = progress.running.size();; --named) {
        std::string line = line_naming(progress, named, tail);
        if (util::display_width(line) <= columns) return line;
        if (named == 0) return std::string(util::first_columns(line, columns));
    }
}

}  // namespace tidelane
