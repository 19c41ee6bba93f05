/*
 * Writes each record to the file of the local day in the record's own timestamp, opening another
 * when that day differs from the open one's. The base sink holds its mutex around the overrides,
 * so the inner file sink can be the kind without a lock.
 */
#include "log/daily_log_file.h"

#include <utility>

#include "util/local_clock.h"

namespace tidelane {
namespace {

std::string local_day(std::chrono::system_clock::time_point when) {
    return util::format_local(util::local_micros(when), "%Y%m%d");
}

}  // namespace

DailyLogFile::DailyLogFile(std::filesystem::path folder) : folder_(std::move(folder)) {
    open(local_day(std::chrono::system_clock::now()));
}

void DailyLogFile::open(const std::string& day) {
    file_ = std::make_unique<spdlog::sinks::basic_file_sink_st>((folder_ / file_name_for(day)).native(), false);
    // A new file sink starts with spdlog's default format, so it gets a copy of the current one.
    // day_ changes last: if opening throws, the next record tries again.
    file_->set_formatter(formatter_->clone());
    day_ = day;
}

void DailyLogFile::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string day = local_day(msg.time);
    if (day != day_) open(day);
    file_->log(msg);
}

void DailyLogFile::flush_() { file_->flush(); }

void DailyLogFile::set_formatter_(std::unique_ptr<spdlog::formatter> formatter) {
    file_->set_formatter(formatter->clone());
    formatter_ = std::move(formatter);
}

}  // namespace tidelane
