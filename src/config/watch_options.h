#pragma once
// What lets an unattended transfer be watched: a metrics file for a textfile collector, a command
// on every run's outcome, and how long the daily log files stay.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace tidelane {

// `metrics_file`: where each run writes its metrics; nothing when absent or empty.
std::optional<std::filesystem::path> metrics_file(const SyncConfig& cfg);

// `on_failure` or `on_success`: a program and its arguments, given as a YAML list of texts and
// started without a shell; nothing when absent or empty. A ConfigError unless a list of texts
// whose first is not empty.
std::optional<std::vector<std::string>> event_command(const SyncConfig& cfg, const char* key);

// `hook_timeout_seconds` (60 when absent): how long an event command may run before it is ended.
// A ConfigError unless a whole number from 1 to 3600.
std::chrono::seconds hook_time_limit(const SyncConfig& cfg);

// `log_retention_days` (90 when absent): daily log files older than this many days are removed;
// nothing for 0, which keeps every file. A ConfigError unless a whole number from 0 to 36500.
std::optional<int> log_retention_days(const SyncConfig& cfg);

// Checks every value above (called at load).
void check_watch_options(const SyncConfig& cfg);

// Whether an event command's program is a path (it names a folder) rather than a name for PATH.
bool program_names_folder(const std::string& program);

// An event command's program given as a relative path (with a folder in it) is taken from the
// configuration file's folder, as the other paths are; a bare name is looked up on PATH when run.
void resolve_event_programs(SyncConfig& cfg, const std::filesystem::path& base);

}  // namespace tidelane
