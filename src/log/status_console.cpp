/*
 * Keeps one status line under scrolling log output by building each change as one string and
 * passing it to the writer. shown_ holds what the terminal displays now, and the public calls read
 * and replace it under mutex_. Log records arrive through the sink, which formats them and hands
 * the bytes to write_line.
 */
#include "log/status_console.h"

#include "util/display_width.h"

namespace tidelane {
namespace {

// Back to the line's start, then erase to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

StatusConsole::StatusConsole(platform::TerminalKind kind, Writer write) : kind_(kind), write_(std::move(write)) {}

// Reads shown_ without locking, so the caller must hold mutex_. Blanks are counted in columns, not
// bytes: two Hangul syllables need four blanks, though they take six bytes in UTF-8.
std::string StatusConsole::erased() const {
    if (shown_.empty()) return {};
    if (kind_ == platform::TerminalKind::sequences) return std::string(kEraseLine);
    std::string blanks = "\r";
    blanks.append(util::display_width(shown_), ' ');
    blanks += '\r';
    return blanks;
}

void StatusConsole::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (shown_.empty()) {
        write_(line);
        return;
    }
    std::string out = erased();
    out.append(line);
    out += shown_;
    write_(out);
}

void StatusConsole::show(const std::string& text) {
    std::lock_guard lock(mutex_);
    // With kind none, shown_ stays empty, so write_line passes log lines through untouched.
    if (kind_ == platform::TerminalKind::none || text == shown_) return;
    std::string out;
    if (text.empty()) {
        out = erased();
    } else if (kind_ == platform::TerminalKind::sequences) {
        // Drawn over the old line before the rest of it is erased, so that it never flickers.
        out.append("\r").append(text).append("\x1b[K");
    } else {
        // Padding to the old width covers its tail: 15 columns over 20 leaves five blanks.
        out.append("\r").append(util::pad_to_columns(text, util::display_width(shown_)));
    }
    write_(out);
    shown_ = text;
}

void StatusConsole::clear() { show(""); }

void StatusConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    console_->write_line(std::string_view(formatted.data(), formatted.size()));
}

}  // namespace tidelane
