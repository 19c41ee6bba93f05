#pragma once
// The log folder does not grow forever: daily files (see daily_log_file.h) older than the
// configured number of days go. Only files named as this program names its own are touched.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tidelane {

// Whether `name` is that of a daily log file of a day before `first_kept_day` (YYYYMMDD).
bool is_log_file_before(std::string_view name, std::string_view first_kept_day);

// Removes the daily log files in `folder` (not below it) of days more than `days` before today's
// local date: with 90, on 2026-12-17 the files up to tidelane_20260917.log. Returns the removed
// files; one that cannot be removed is a WARNING, and the others still go.
std::vector<std::filesystem::path> remove_old_log_files(const std::filesystem::path& folder, int days);

}  // namespace tidelane
