#pragma once
// Module loggers ("tidelane.fetcher", ...). They exist before set-up and write nothing until
// setup_logging (in cli) has attached the console and file sinks to the sink they all share.
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <string>
#include <vector>

namespace tidelane::logging {

std::shared_ptr<spdlog::logger> get(const std::string& name);

// The sink every module logger writes through.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink();

// Sets the one process-wide level on every module logger, present and future.
void set_level(spdlog::level::level_enum level);

// The line format shows every record on one line, with the control characters of its message
// escaped: names, file names and git's output come from outside, and a line break or ESC in them
// must not forge log lines. A record of the program's own that needs several lines (a failure
// report under its headline) is written by log_lines, which escapes each line alone.
void log_lines(spdlog::logger& logger, spdlog::level::level_enum level, const std::vector<std::string>& lines);

// Whether the record was written by log_lines: its line breaks are the program's own.
bool has_own_line_breaks(const spdlog::details::log_msg& msg);

}  // namespace tidelane::logging
