#pragma once
// Log lines of every module while it lives, in a pattern of the test's choosing, from `level` up;
// the process's level is INFO again afterwards.
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "logging.h"

namespace testutil {

class LogCapture {
public:
    explicit LogCapture(const char* pattern, spdlog::level::level_enum level = spdlog::level::info)
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        sink_->set_pattern(pattern);
        tidelane::logging::set_level(level);
        tidelane::logging::shared_sink()->add_sink(sink_);
    }
    ~LogCapture() {
        tidelane::logging::shared_sink()->remove_sink(sink_);
        tidelane::logging::set_level(spdlog::level::info);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return out_.str(); }
    void clear() { out_.str(""); }
    // Lines equal to `line`.
    int count(const std::string& line) const {
        std::istringstream in(out_.str());
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l == line;
        return n;
    }
    bool has(const std::string& needle) const { return out_.str().find(needle) != std::string::npos; }
    int occurrences(const std::string& needle) const {
        const std::string text = out_.str();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace testutil
