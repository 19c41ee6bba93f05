#include "git/git_progress.h"

#include <cstddef>
#include <utility>

namespace tidelane {
namespace {

// "Counting objects: 100% (5/5), done." or "remote: Enumerating objects: 5, done.": a capitalised
// title of words, a colon, a number. Git's own messages ("fatal: ...", "error: ...") start lower-case.
bool is_progress_line(std::string_view line) {
    constexpr std::string_view kRemote = "remote: ";
    if (line.substr(0, kRemote.size()) == kRemote) line.remove_prefix(kRemote.size());
    if (line.empty() || line.front() < 'A' || line.front() > 'Z') return false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    for (char c : line.substr(0, colon))
        if (!(c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    return value != std::string_view::npos && value > colon + 1 && line[value] >= '0' && line[value] <= '9';
}

}  // namespace

GitProgressRelay::GitProgressRelay(std::function<void(const std::string&)> emit,
                                   std::chrono::steady_clock::duration every)
    : emit_(std::move(emit)), every_(every) {}

void GitProgressRelay::feed(std::string_view piece) {
    for (char c : piece) {
        if (c != '\r' && c != '\n') {
            partial_.push_back(c);
            continue;
        }
        // Git pads a remote's lines with blanks that would clear a terminal's longer line.
        while (!partial_.empty() && partial_.back() == ' ') partial_.pop_back();
        if (!partial_.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (c == '\n') {
                emit_(partial_);
            } else if (last_update_ == std::chrono::steady_clock::time_point{} || now - last_update_ >= every_) {
                last_update_ = now;
                emit_(partial_);
            }
        }
        partial_.clear();
    }
}

std::vector<std::string> with_progress_flag(std::vector<std::string> args) {
    if (args.empty()) return args;
    std::size_t at = 0;
    if (args[0] == "clone" || args[0] == "fetch" || args[0] == "push") at = 1;
    else if (args[0] == "bundle" && args.size() > 1 && (args[1] == "create" || args[1] == "unbundle")) at = 2;
    else return args;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), "--progress");
    return args;
}

std::string without_progress_lines(std::string_view err) {
    std::string kept;
    while (!err.empty()) {
        const size_t end = err.find('\n');
        std::string_view line = err.substr(0, end);
        err = end == std::string_view::npos ? std::string_view() : err.substr(end + 1);
        // What a terminal shows of a line rewritten with '\r': its last non-empty rewrite.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        if (is_progress_line(line)) continue;
        kept.append(line).push_back('\n');
    }
    return kept;
}

}  // namespace tidelane
