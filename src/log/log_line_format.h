#pragma once
// The one format of every log line, on the console and in the log file:
// "2024-05-01 09:30:00 [INFO ] tidelane.fetcher: message", ended by the platform's line end.
#include <spdlog/formatter.h>

#include <memory>

namespace tidelane {

std::unique_ptr<spdlog::formatter> log_line_format();

}  // namespace tidelane
