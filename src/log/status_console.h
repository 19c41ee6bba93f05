#pragma once
// A terminal with one status line held at its bottom. A log line is written above it: the status
// line is erased, the log line written and the status line drawn again, all in one write under
// one lock, so that no line lands inside another whatever thread writes.
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace tidelane {

class StatusConsole {
public:
    using Writer = std::function<void(std::string_view)>;

    // `kind` says how a line is redrawn: control sequences, or (a console without them) a
    // carriage return and blanks over what was there.
    StatusConsole(platform::TerminalKind kind, Writer write);

    // A log line, ended by its line end.
    void write_line(std::string_view line);
    // Draws `text` (one line that fits the terminal) as the status line in place of the last.
    void show(const std::string& text);
    // Takes the status line away; lines then go out as they come.
    void clear();

private:
    std::string erased() const;

    const platform::TerminalKind kind_;
    const Writer write_;
    std::mutex mutex_;
    std::string shown_;
};

// The console log sink that writes through a StatusConsole.
class StatusConsoleSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit StatusConsoleSink(std::shared_ptr<StatusConsole> console) : console_(std::move(console)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::shared_ptr<StatusConsole> console_;
};

}  // namespace tidelane
