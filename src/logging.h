#pragma once
// Module loggers ("tidelane.fetcher", ...). They exist before set-up and write nothing until
// setup_logging (in cli) has attached the console and file sinks to the sink they all share.
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <string>

namespace tidelane::logging {

std::shared_ptr<spdlog::logger> get(const std::string& name);

// The sink every module logger writes through.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink();

// Sets the one process-wide level on every module logger, present and future.
void set_level(spdlog::level::level_enum level);

}  // namespace tidelane::logging
