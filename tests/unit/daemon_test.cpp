#include "pipeline/daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <thread>

#include "log/logging.h"
#include "log_capture.h"
#include "platform/interrupt.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The daemon's own records as "level|logger|message".
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l|%n|%v", spdlog::level::info, "tidelane.daemon") {}
    std::vector<std::string> daemon_lines() const { return lines(); }
    int count(const std::string& needle) const { return occurrences(needle); }
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool default_action(int signum) {
    struct sigaction current {};
    sigaction(signum, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

// A configuration whose one repository is never the one the daemon is asked for, so a cycle
// runs the real pipeline without touching git.
// The file appears whole (written aside, then renamed): a daemon cycling without pause would
// otherwise now and then read it half-written.
// The configuration, and the shared folder it names (the push side needs it there).
void write_config(const testutil::TempDir& dir, const std::filesystem::path& path) {
    std::filesystem::create_directories(dir / "shared");
    const auto aside = std::filesystem::path(path).concat(".new");
    testutil::write_file(aside, "shared_folder: " + (dir / "shared").string() + "\n" +
                                    "mirror_folder: " + (dir / "mirror").string() + "\n" +
                                    "repos:\n  - name: present\n    url: /nowhere\n");
    std::filesystem::rename(aside, path);
}

// Runs start() on a second thread; at scope end stops a daemon still running (a failed
// assertion) and joins it.
class DaemonThread {
public:
    explicit DaemonThread(tidelane::SyncDaemon& daemon)
        : daemon_(daemon), thread_([this] {
              daemon_.start();
              finished_ = true;
          }) {}
    ~DaemonThread() {
        if (daemon_.is_running()) daemon_.stop();
        thread_.join();
    }
    bool finished() const { return finished_; }

private:
    tidelane::SyncDaemon& daemon_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TEST(SyncDaemon, StopFromAnotherThreadEndsTheWaitWithinASecond) {
    testutil::TempDir dir;
    LogCapture log;
    const std::string missing = (dir / "missing.yaml").string();
    tidelane::SyncDaemon daemon(missing, "fetch", LLONG_MAX);
    EXPECT_FALSE(daemon.is_running());

    Clock::time_point stopped_at;
    {
        DaemonThread thread(daemon);
        ASSERT_TRUE(eventually([&] { return log.count("다음 실행:") == 1; }));
        EXPECT_TRUE(daemon.is_running());
        // A daemon off the main thread leaves the process's signal handling alone.
        EXPECT_TRUE(default_action(SIGINT));
        EXPECT_TRUE(default_action(SIGTERM));

        std::this_thread::sleep_for(1500ms);  // the huge interval must not wrap into no wait
        EXPECT_EQ(log.count("[Cycle "), 1);

        stopped_at = Clock::now();
        daemon.stop();
        EXPECT_FALSE(daemon.is_running());
        EXPECT_TRUE(eventually([&] { return thread.finished(); }, 3s));
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
    }
    EXPECT_FALSE(daemon.is_running());

    const auto lines = log.daemon_lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "info|tidelane.daemon|=== TideLane Fetcher 데몬 시작 (간격: 9223372036854775807분) ===");
    EXPECT_EQ(lines[1], "info|tidelane.daemon|설정 파일: " + missing);
    EXPECT_EQ(lines[2], "info|tidelane.daemon|종료하려면 Ctrl+C를 누르세요.");
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(R"(info\|tidelane\.daemon\|--- \[Cycle 1\] Fetcher 실행 \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\) ---)")))
        << lines[3];
    EXPECT_EQ(lines[4], "error|tidelane.daemon|설정 오류: 설정 파일을 찾을 수 없습니다: " + missing);
    EXPECT_EQ(lines[5], "info|tidelane.daemon|다음 실행: 9223372036854775807분 후");
    EXPECT_EQ(lines[6], "info|tidelane.daemon|데몬 정지 요청됨...");
    EXPECT_EQ(lines[7], "info|tidelane.daemon|=== TideLane Fetcher 데몬 종료 ===");
    EXPECT_TRUE(default_action(SIGTERM));
}

TEST(SyncDaemon, ConfigErrorCyclesKeepGoingUntilTheFileIsBack) {
    testutil::TempDir dir;
    LogCapture log;
    const auto config = dir / "config.yaml";
    tidelane::SyncDaemon daemon(config.string(), "push", 0, std::string("absent"));
    {
        DaemonThread thread(daemon);
        ASSERT_TRUE(eventually([&] { return log.count("설정 오류: ") >= 3; }));
        EXPECT_TRUE(daemon.is_running());
        write_config(dir, config);
        ASSERT_TRUE(eventually([&] { return log.count("실행 완료: ") >= 2; }));
        daemon.stop();
    }
    EXPECT_FALSE(daemon.is_running());

    // stop() writes its line from this thread, at any point of a cycle.
    std::vector<std::string> lines;
    for (auto& line : log.daemon_lines())
        if (line != "info|tidelane.daemon|데몬 정지 요청됨...") lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "info|tidelane.daemon|=== TideLane Pusher 데몬 시작 (간격: 0분) ===");
    EXPECT_EQ(lines.back(), "info|tidelane.daemon|=== TideLane Pusher 데몬 종료 ===");
    // Every cycle: its line, one outcome, the next-run line; cycles numbered from 1 on. A cycle
    // that the stop came in (it may come at any point) announces no next run and is the last.
    int cycle = 0;
    for (size_t i = 3; i + 1 < lines.size();) {
        ++cycle;
        ASSERT_LT(i + 2, lines.size());
        EXPECT_NE(lines[i].find(fmt::format("--- [Cycle {}] Pusher 실행 (", cycle)), std::string::npos);
        const bool config_error =
            lines[i + 1] == "error|tidelane.daemon|설정 오류: 설정 파일을 찾을 수 없습니다: " + config.string();
        const bool unknown_repo = lines[i + 1] == "info|tidelane.daemon|실행 완료: 0 성공, 0 실패 / 0 전체";
        EXPECT_TRUE(config_error || unknown_repo) << lines[i + 1];
        if (lines[i + 2] != "info|tidelane.daemon|다음 실행: 0분 후") {
            EXPECT_EQ(i + 2, lines.size() - 1) << "a cycle without its next-run line that was not the last";
            break;
        }
        i += 3;
    }
    EXPECT_GE(cycle, 5);
    EXPECT_EQ(log.count("warning|"), 0);
}

TEST(SyncDaemon, OtherFailuresAreReportedWithTheirKind) {
    testutil::TempDir dir;
    LogCapture log;
    // A folder in place of the manifest: refused by the store, a failure of no named kind.
    std::filesystem::create_directories(dir / "shared" / "manifest.json");
    testutil::write_file(dir / "cfg.yaml", "shared_folder: " + (dir / "shared").string() + "\nmirror_folder: " +
                                              (dir / "m").string() + "\nrepos:\n  - name: a\n    url: /nowhere\n");
    tidelane::SyncDaemon daemon((dir / "cfg.yaml").string(), "fetch", 0);
    {
        DaemonThread thread(daemon);
        ASSERT_TRUE(eventually([&] { return log.count("실행 중 오류 발생: ") >= 2; }));
        daemon.stop();
    }
    int reports = 0;
    for (const auto& line : log.daemon_lines()) {
        const std::string head = "error|tidelane.daemon|실행 중 오류 발생: ";
        if (line.rfind(head, 0) != 0) continue;
        ++reports;
        const auto newline = line.find('\n');
        ASSERT_NE(newline, std::string::npos) << line;
        const std::string text = line.substr(head.size(), newline - head.size());
        const std::string report = line.substr(newline + 1);
        std::smatch kind;
        // The kind in plain words, never a C++ type name.
        ASSERT_TRUE(std::regex_match(report, kind, std::regex(R"((파일 시스템 오류|시스템 오류|메모리 부족|내부 오류|오류): ([\s\S]*))")))
            << report;
        EXPECT_EQ(kind[2].str(), text);
        EXPECT_EQ(kind[1].str(), "오류") << "a refusal of the store's own";
    }
    EXPECT_GE(reports, 2);
}

TEST(SyncDaemon, StopBeforeStartRunsNoCycle) {
    LogCapture log;
    tidelane::SyncDaemon daemon("unused.yaml", "fetch", 5);
    daemon.stop();
    {
        DaemonThread thread(daemon);
        EXPECT_TRUE(eventually([&] { return thread.finished(); }, 2s));
    }
    EXPECT_FALSE(daemon.is_running());
    EXPECT_EQ(log.count("[Cycle "), 0);
    EXPECT_EQ(log.count("=== TideLane Fetcher 데몬 종료 ==="), 1);
}

TEST(SyncDaemon, SignalsOnTheMainThreadStopTheDaemonWithOnePairOfLines) {
    ASSERT_EQ(getpid(), gettid()) << "start() must run on the main thread here";
    testutil::TempDir dir;
    LogCapture log;
    tidelane::SyncDaemon daemon((dir / "missing.yaml").string(), "fetch", 1);

    Clock::time_point signalled_at;
    std::thread sender([&] {
        if (!eventually([&] { return log.count("다음 실행:") == 1; })) {
            daemon.stop();
            return;
        }
        std::this_thread::sleep_for(200ms);  // the wait's first test has passed by now
        signalled_at = Clock::now();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(50ms);  // handled on its own, before the second arrives
        kill(getpid(), SIGTERM);
    });
    daemon.start();
    const auto returned_at = Clock::now();
    sender.join();

    EXPECT_FALSE(daemon.is_running());
    EXPECT_LT(returned_at - signalled_at, 1500ms);
    EXPECT_FALSE(default_action(SIGINT));  // the handlers stay installed
    EXPECT_FALSE(default_action(SIGTERM));
    EXPECT_FALSE(tidelane::platform::interrupt_requested());

    const auto lines = log.daemon_lines();
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    const std::vector<std::string> expected = {
        "info|tidelane.daemon|다음 실행: 1분 후",
        "info|tidelane.daemon|시그널 15 수신, 종료합니다...",
        "info|tidelane.daemon|데몬 정지 요청됨...",
        "info|tidelane.daemon|=== TideLane Fetcher 데몬 종료 ===",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(log.count("시그널 "), 1);
}

// Raises a signal in the logging thread when a record holding `needle` is written: a signal that
// arrives at a known point of a cycle.
class SignalOnRecord : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    SignalOnRecord(std::string needle, int signum) : needle_(std::move(needle)), signum_(signum) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.payload.data(), msg.payload.size()).find(needle_) != std::string_view::npos)
            raise(signum_);
    }
    void flush_() override {}

private:
    std::string needle_;
    int signum_;
};

TEST(SyncDaemon, AStopAskedDuringACycleAnnouncesNoNextRun) {
    ASSERT_EQ(getpid(), gettid()) << "start() must run on the main thread here";
    testutil::TempDir dir;
    write_config(dir, dir / "cfg.yaml");
    LogCapture log;
    auto trigger = std::make_shared<SignalOnRecord>("실행 완료: ", SIGTERM);
    tidelane::logging::shared_sink()->add_sink(trigger);
    tidelane::SyncDaemon daemon((dir / "cfg.yaml").string(), "push", 1, std::string("absent"));
    const auto started = Clock::now();
    daemon.start();
    tidelane::logging::shared_sink()->remove_sink(trigger);
    tidelane::platform::clear_stop();  // the signal's stop request must not reach the tests that follow

    EXPECT_LT(Clock::now() - started, 10s);
    const auto lines = log.daemon_lines();
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    const std::vector<std::string> expected = {
        "info|tidelane.daemon|실행 완료: 0 성공, 0 실패 / 0 전체",
        "info|tidelane.daemon|시그널 15 수신, 종료합니다...",
        "info|tidelane.daemon|데몬 정지 요청됨...",
        "info|tidelane.daemon|=== TideLane Pusher 데몬 종료 ===",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(log.count("다음 실행"), 0);
}

TEST(SyncDaemonDeathTest, InterruptBeforeStartEndsTheCommandAsInterrupted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tidelane::platform::install_interrupt_handler();
            raise(SIGINT);
            tidelane::SyncDaemon daemon("unused.yaml", "fetch", 0);
            try {
                daemon.start();
            } catch (const tidelane::platform::Interrupted&) {
                std::exit(daemon.is_running() ? 3 : 0);
            }
            std::exit(4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
