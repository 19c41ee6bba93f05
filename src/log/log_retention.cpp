/*
 * Works out the first day to keep from the local date, then deletes the regular files in the
 * folder whose names carry an earlier day. Days are compared as text, which orders eight-digit
 * dates correctly. A failed removal is logged and the loop goes on.
 */
#include "log/log_retention.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "log/daily_log_file.h"
#include "log/logging.h"
#include "platform/folder_listing.h"
#include "util/local_clock.h"
#include "util/path_text.h"

namespace tidelane {

bool is_log_file_before(std::string_view name, std::string_view first_kept_day) {
    constexpr std::size_t kDayLength = 8;
    // The day stands where the name's form has it: "tidelane_" + day + ".log".
    const std::string around = DailyLogFile::file_name_for("");
    // "tidelane_.log" splits at its last dot into 9 and 4 characters, so a matching name has 13 +
    // 8 = 21.
    const std::string_view prefix = std::string_view(around).substr(0, around.rfind('.'));
    const std::string_view suffix = std::string_view(around).substr(prefix.size());
    if (name.size() != around.size() + kDayLength || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string_view day = name.substr(prefix.size(), kDayLength);
    // The digit test keeps out a name such as "tidelane_2024-1-1.log", whose middle is also eight
    // characters long. The first kept day itself is not before.
    return std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; }) && day < first_kept_day;
}

std::vector<std::filesystem::path> remove_old_log_files(const std::filesystem::path& folder, int days) {
    // With days at 0 this is today, and every earlier day's file goes.
    const std::string first_kept = util::format_local(util::local_now() - days * util::kMicrosPerDay, "%Y%m%d");
    std::vector<std::filesystem::path> removed;
    for (const auto& entry : platform::list_folder(folder)) {
        if (entry.kind != platform::FolderEntry::Kind::regular ||
            !is_log_file_before(entry.path.filename().string(), first_kept))
            continue;
        std::error_code ec;
        // A file already gone gives false without an error: it is neither returned nor warned
        // about.
        if (std::filesystem::remove(entry.path, ec)) removed.push_back(entry.path);
        else if (ec)
            logging::get("tidelane.watch")
                ->warn(fmt::format("오래된 로그 파일을 지우지 못했습니다: {} ({})", util::shown_path(entry.path), ec.message()));
    }
    return removed;
}

}  // namespace tidelane
