#include "log/log_line_format.h"

#include <spdlog/pattern_formatter.h>

#include <ctime>
#include <string_view>

#include "log/logging.h"
#include "platform/console.h"
#include "util/escape_controls.h"

namespace tidelane {
namespace {

// Writes the level names as the log format wants them: [DEBUG], [INFO ], [WARNING], [ERROR].
class LevelName : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO "; break;
            case spdlog::level::warn: name = "WARNING"; break;
            default: name = msg.level == spdlog::level::err ? "ERROR" : "CRITICAL"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

// The message with its control characters escaped, so that a value from outside (a ref or file
// name, git's output) cannot add lines of its own or drive a terminal; the records of
// logging::log_lines arrive escaped line by line and keep their line breaks.
class ShownMessage : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (logging::has_own_line_breaks(msg)) {
            dest.append(text.data(), text.data() + text.size());
            return;
        }
        const std::string shown = util::escape_controls(text);
        dest.append(shown.data(), shown.data() + shown.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ShownMessage>(); }
};

// Every line of a record ends with the platform's line end, those of a multi-line record included.
class PlatformLineEnds : public spdlog::formatter {
public:
    explicit PlatformLineEnds(std::unique_ptr<spdlog::formatter> inner) : inner_(std::move(inner)) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        spdlog::memory_buf_t record;
        inner_->format(msg, record);
        const std::string_view text(record.data(), record.size());
        for (const char c : text) {
            if (c == '\n') dest.append(platform::kLineEnd);
            else dest.push_back(c);
        }
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<PlatformLineEnds>(inner_->clone());
    }

private:
    std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace

std::unique_ptr<spdlog::formatter> log_line_format() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelName>('*').add_flag<ShownMessage>('q').set_pattern("%Y-%m-%d %H:%M:%S [%*] %n: %q");
    return std::make_unique<PlatformLineEnds>(std::move(f));
}

}  // namespace tidelane
