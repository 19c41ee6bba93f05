#include "log/logging.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "util/escape_controls.h"

namespace tidelane::logging {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Marks the records of log_lines: the source location, which the line format does not show,
// names this text (compared by address, so no other record can carry it).
constexpr char kOwnLineBreaks[] = "tidelane: lines of the program's own";

}  // namespace

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink());
    logger->set_level(r.level);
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

void log_lines(spdlog::logger& logger, spdlog::level::level_enum level, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += util::escape_controls(lines[i]);
    }
    logger.log(spdlog::source_loc(kOwnLineBreaks, 0, kOwnLineBreaks), level, spdlog::string_view_t(text));
}

bool has_own_line_breaks(const spdlog::details::log_msg& msg) { return msg.source.filename == kOwnLineBreaks; }

}  // namespace tidelane::logging
