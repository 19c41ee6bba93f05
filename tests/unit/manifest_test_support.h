#pragma once
// Shared by the manifest store's tests: log capture, reading a written document back, and the
// reference writer (Python's json module) to compare the text with.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "log/logging.h"
#include "log_capture.h"
#include "test_util.h"
#include "util/json_reader.h"

namespace manifest_test {

// Collects the log lines of every module logger ("LEVEL logger: message") while it lives.
// Every log line as "level logger: message", DEBUG included unless told otherwise; `count` is the
// number of places `needle` occurs.
struct LogCapture : testutil::LogCapture {
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
        : testutil::LogCapture("%l %n: %v", level) {}
    int count(const std::string& needle) const { return occurrences(needle); }
};

// The store's rules are tested on stores that write every update at once.
inline constexpr std::chrono::seconds kAtOnce{0};

inline nlohmann::ordered_json read_doc(const std::filesystem::path& path) {
    return tidelane::util::read_json(testutil::read_file(path));
}

// What Python's json.dump(indent=2, ensure_ascii=False) writes for the document in `path`.
inline std::string python_rewrite(const std::filesystem::path& path) {
    const std::filesystem::path out = std::filesystem::path(path).concat(".python");
    testutil::sh("python3 -c 'import json,sys\n"
                 "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
                 "open(sys.argv[2],\"w\",encoding=\"utf-8\",newline=\"\\n\").write("
                 "json.dumps(d,indent=2,ensure_ascii=False))' " +
                 testutil::q(path.string()) + " " + testutil::q(out.string()));
    std::string text = testutil::read_file(out);
    std::filesystem::remove(out);
    return text;
}

}  // namespace manifest_test
