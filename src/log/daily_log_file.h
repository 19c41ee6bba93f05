#pragma once
// The log file of the day, tidelane_YYYYMMDD.log in the log folder: a daemon that runs for weeks
// starts a new file when the local date of a record differs from the open file's.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tidelane {

class DailyLogFile : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens (appending to) today's file at once, so that a folder that cannot take it fails here.
    explicit DailyLogFile(std::filesystem::path folder);

    static std::string file_name_for(const std::string& yyyymmdd) { return "tidelane_" + yyyymmdd + ".log"; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    void open(const std::string& day);

    std::filesystem::path folder_;
    std::string day_;
    std::unique_ptr<spdlog::sinks::basic_file_sink_st> file_;
};

}  // namespace tidelane
