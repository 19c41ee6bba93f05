#pragma once
// Log records of every module while it lives, formatted in a pattern of the test's choosing, from
// `level` up; the process's level is INFO again afterwards. Records are kept whole (a record may
// span lines) and bounded in number, so that a component logging without pause cannot exhaust
// memory before the test fails.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/logging.h"

namespace testutil {

class LogCapture {
public:
    explicit LogCapture(const char* pattern, spdlog::level::level_enum level = spdlog::level::info,
                        std::string only_logger = "")
        : sink_(std::make_shared<Sink>(std::move(only_logger))) {
        sink_->set_pattern(pattern);
        tidelane::logging::set_level(level);
        tidelane::logging::shared_sink()->add_sink(sink_);
    }
    ~LogCapture() {
        tidelane::logging::shared_sink()->remove_sink(sink_);
        tidelane::logging::set_level(spdlog::level::info);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->records(); }
    // Every record, each ended by a newline.
    std::string text() const {
        std::string text;
        for (const auto& record : lines()) text += record + "\n";
        return text;
    }
    // The records so far, forgotten by the capture.
    std::vector<std::string> take() { return sink_->take(); }
    void clear() { sink_->take(); }
    // Records equal to `line`.
    int count(const std::string& line) const {
        int n = 0;
        for (const auto& record : lines()) n += record == line;
        return n;
    }
    std::vector<std::string> with_prefix(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& record : lines())
            if (record.rfind(prefix, 0) == 0) found.push_back(record);
        return found;
    }
    bool has(const std::string& needle) const { return occurrences(needle) > 0; }
    // The places `needle` occurs in all records.
    int occurrences(const std::string& needle) const {
        int n = 0;
        for (const auto& record : lines())
            for (size_t at = record.find(needle); at != std::string::npos; at = record.find(needle, at + 1)) ++n;
        return n;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Sink(std::string only_logger) : only_logger_(std::move(only_logger)) {}
        std::vector<std::string> records() {
            std::lock_guard lock(mutex_);
            return records_;
        }
        std::vector<std::string> take() {
            std::lock_guard lock(mutex_);
            return std::exchange(records_, {});
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            if (records_.size() >= kMaxRecords) return;
            if (!only_logger_.empty() && msg.logger_name != only_logger_) return;
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            std::string record(formatted.data(), formatted.size());
            while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
            records_.push_back(std::move(record));
        }
        void flush_() override {}

    private:
        static constexpr size_t kMaxRecords = 100000;
        std::string only_logger_;
        std::vector<std::string> records_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace testutil
