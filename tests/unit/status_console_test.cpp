#include "log/status_console.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tidelane::StatusConsole;
using tidelane::platform::TerminalKind;

// A terminal that keeps every write apart.
struct FakeTerminal {
    std::mutex mutex;
    std::vector<std::string> writes;
    StatusConsole::Writer writer() {
        return [this](std::string_view bytes) {
            std::lock_guard lock(mutex);
            writes.emplace_back(bytes);
        };
    }
};

TEST(StatusConsole, WritesEachLogLineAboveTheStatusLineInOneWrite) {
    struct Case {
        const char* what;
        TerminalKind kind;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"control sequences", TerminalKind::sequences,
         {"line 1\n", "\r[1/3] 한글\x1b[K", "\r\x1b[Kline 2\n[1/3] 한글", "\r[2/3]\x1b[K", "\r\x1b[K", "line 3\n"}},
        // A console without control sequences: blanks over the old line (its Hangul two columns
        // each), then back to the line's start.
        {"carriage return and blanks", TerminalKind::carriage_return,
         {"line 1\n", "\r[1/3] 한글", "\r          \rline 2\n[1/3] 한글", "\r[2/3]     ", "\r     \r", "line 3\n"}},
        {"no terminal: lines only", TerminalKind::none, {"line 1\n", "line 2\n", "line 3\n"}},
    };
    for (const auto& c : cases) {
        FakeTerminal terminal;
        StatusConsole console(c.kind, terminal.writer());
        console.write_line("line 1\n");
        console.show("[1/3] 한글");
        console.show("[1/3] 한글");  // unchanged: nothing written
        console.write_line("line 2\n");
        console.show("[2/3]");
        console.clear();
        console.clear();
        console.write_line("line 3\n");
        EXPECT_EQ(terminal.writes, c.writes) << c.what;
    }
}

TEST(StatusConsole, LinesFromManyThreadsNeverInterleaveWithTheRedraws) {
    FakeTerminal terminal;
    auto console = std::make_shared<StatusConsole>(TerminalKind::sequences, terminal.writer());
    auto logger = std::make_shared<spdlog::logger>("t", std::make_shared<tidelane::StatusConsoleSink>(console));
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) logger->info("worker {} line {}", t, i);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kLines; ++i) console->show("[" + std::to_string(i) + "/200]");
    });
    for (auto& t : threads) t.join();

    // Every write is whole: a redraw alone, or one log line (with, once a status line is shown,
    // the erase before it and the status line of that moment after it).
    const std::regex redraw("\r\\[\\d+/200\\]\x1b\\[K");
    const std::regex plain_line("worker \\d line \\d+\n");
    const std::regex line_under_status("\r\x1b\\[Kworker \\d line \\d+\n\\[\\d+/200\\]");
    bool status_shown = false;
    int lines = 0;
    for (const auto& w : terminal.writes) {
        if (std::regex_match(w, redraw)) {
            status_shown = true;
            continue;
        }
        EXPECT_TRUE(std::regex_match(w, status_shown ? line_under_status : plain_line)) << w;
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
