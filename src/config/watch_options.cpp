/*
 * Reads the settings for watching unattended runs, each function validating its value whenever it
 * is called. check_watch_options calls the readers only for their exceptions, while
 * resolve_event_programs changes the configuration itself, so that a later event_command returns
 * the resolved program path.
 */
#include "config/watch_options.h"

#include <fmt/format.h>

#include <array>

#include "config/whole_number.h"
#include "errors.h"
#include "platform/system_path.h"
#include "util/path_text.h"

namespace tidelane {
namespace {

constexpr std::array kEventKeys = {"on_failure", "on_success"};

}  // namespace

// Both separators count on every platform, so a name with a backslash is taken for a path on Linux
// too.
bool program_names_folder(const std::string& program) { return program.find_first_of("/\\") != std::string::npos; }

std::optional<std::filesystem::path> metrics_file(const SyncConfig& cfg) { return config_file(cfg, "metrics_file"); }

std::optional<std::vector<std::string>> event_command(const SyncConfig& cfg, const char* key) {
    const auto it = cfg.find(key);
    if (it == cfg.end() || is_empty_value(*it)) return std::nullopt;
    const auto wrong = [&] {
        return ConfigError(fmt::format(
            "설정 값이 올바르지 않습니다: {} (프로그램과 인자를 문자열의 YAML 목록으로 쓰세요, 예: [\"curl\", \"-fsS\", \"https://…\"])",
            key));
    };
    if (!it->is_array()) throw wrong();
    std::vector<std::string> command;
    for (const auto& part : *it) {
        // Program arguments are handed to the system as NUL-terminated strings, so a NUL inside
        // one would cut it short.
        if (!part.is_string() || part.get_ref<const std::string&>().find('\0') != std::string::npos) throw wrong();
        command.push_back(part.get<std::string>());
    }
    if (command.front().empty()) throw wrong();
    return command;
}

std::chrono::seconds hook_time_limit(const SyncConfig& cfg) {
    constexpr long long kDefault = 60;
    constexpr long long kMost = 3600;
    return std::chrono::seconds(
        whole_number(cfg, "hook_timeout_seconds", "hook_timeout_seconds", 1, kMost, "초").value_or(kDefault));
}

std::optional<int> log_retention_days(const SyncConfig& cfg) {
    constexpr long long kDefault = 90;
    constexpr long long kMost = 36'500;
    const long long days =
        whole_number(cfg, "log_retention_days", "log_retention_days", 0, kMost, "일").value_or(kDefault);
    // Zero is a valid setting that becomes "no limit", whereas an absent key gives 90 days;
    // callers therefore see nullopt only for an explicit 0.
    return days == 0 ? std::nullopt : std::optional<int>(static_cast<int>(days));
}

void check_watch_options(const SyncConfig& cfg) {
    metrics_file(cfg);
    for (const char* key : kEventKeys) event_command(cfg, key);
    hook_time_limit(cfg);
    log_retention_days(cfg);
}

void resolve_event_programs(SyncConfig& cfg, const std::filesystem::path& base) {
    for (const char* key : kEventKeys) {
        // event_command returns a copy and has already checked that the value is a list starting
        // with a non-empty text. The new path must therefore be written through cfg, and element 0
        // is there to replace; the arguments stay as they are.
        const auto command = event_command(cfg, key);
        if (!command || !program_names_folder(command->front())) continue;
        (*cfg.find(key))[0] = platform::path_from(base, util::path_of(command->front())).string();
    }
}

}  // namespace tidelane
