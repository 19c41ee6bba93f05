/*
 * Hands out named loggers that share one distributing sink, so attaching a sink there reaches all
 * of them. The registry keeps each logger and the current level under one mutex, which lets a
 * level change reach both existing loggers and those created later.
 */
#include "logging.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace tidelane::logging {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
    // Built on first use, so a logger asked for during static initialisation finds the registry
    // ready.
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    auto& r = registry();
    // Held from lookup to insertion, so two threads asking for the same new name get one logger.
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(r.level);
    // Flushes after every record, whatever its level.
    logger->flush_on(spdlog::level::trace);
    // A line that cannot be written (a full disk, a removed log folder) is reported every time
    // and never stops the program.
    logger->set_error_handler([](const std::string& message) {
        std::fprintf(stderr, "로그 기록 실패: %s\n", message.c_str());
    });
    r.loggers.emplace(name, logger);
    return logger;
}

void set_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

}  // namespace tidelane::logging
