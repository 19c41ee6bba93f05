// A host that turns runs away for now (HTTP 429, "rate limit", a reset connection): git's texts as
// a table, then the real loopback server answering 429 to the first requests of a repository.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "auth_git_server.h"
#include "config/config.h"
#include "git/busy_host.h"
#include "git/git_bundle.h"
#include "git/git_push.h"
#include "git_test_support.h"
#include "platform/interrupt.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using namespace std::chrono_literals;
using gittest::LogCapture;
using testutil::q;
using testutil::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(BusyHost, GitsTextsOfATurnedAwayRunAreToldFromRealFailures) {
    struct Case {
        const char* said;
        bool turned_away;
    };
    // Three things count as turned away: status 429, a connection reset in the wording of several
    // TLS libraries, and a rate limit named in a "remote:" line, in any letter case and with a
    // blank or a hyphen. A 403 is therefore temporary only when the host mentions the limit, and
    // 4290 must not pass for 429. The remote end hanging up proves nothing alone, as it also
    // follows other failures.
    const Case cases[] = {
        {"fatal: unable to access 'https://h/r/': The requested URL returned error: 429", true},
        {"error: RPC failed; HTTP 429 curl 22 The requested URL returned error: 429\n"
         "fatal: the remote end hung up unexpectedly",
         true},
        {"remote: too many requests\nfatal: unable to access 'https://h/r/': The requested URL returned error: 429", true},
        {"fatal: unable to access 'https://h/r/': Recv failure: Connection reset by peer", true},
        {"error: RPC failed; curl 56 Recv failure: Connection reset by peer\n"
         "fatal: the remote end hung up unexpectedly",
         true},
        {"error: RPC failed; curl 56 GnuTLS recv error (-54): Error in the pull function.\nfatal: early EOF", true},
        {"fatal: unable to access 'https://h/r/': OpenSSL SSL_read: Connection was reset, errno 10054", true},
        {"remote: API rate limit exceeded for 203.0.113.9.\n"
         "fatal: unable to access 'https://h/r/': The requested URL returned error: 403",
         true},
        {"remote: You have exceeded a secondary Rate-Limit.\nfatal: the remote end hung up unexpectedly", true},
        // A refused or missing credential, a missing repository, an unreachable host: final.
        {"fatal: Authentication failed for 'https://h/r/'", false},
        {"fatal: could not read Username for 'https://h': terminal prompts disabled", false},
        {"remote: authentication required\n"
         "fatal: unable to access 'https://h/r/': The requested URL returned error: 401",
         false},
        {"fatal: unable to access 'https://h/r/': The requested URL returned error: 403", false},
        {"remote: TF401019: The Git repository with name or identifier r does not exist.\n"
         "fatal: repository 'https://h/r/' not found",
         false},
        {"fatal: unable to access 'https://h/r/': The requested URL returned error: 4290", false},
        {"fatal: unable to access 'https://h/r/': The requested URL returned error: 500", false},
        {"fatal: the remote end hung up unexpectedly", false},
        {"fatal: unable to access 'https://h/r/': Could not resolve host: h", false},
        {"fatal: unable to access 'https://h/r/': Failed to connect to h port 443 after 3 ms: Couldn't connect to server",
         false},
        // Only the host's own words count, not a name that happens to hold them.
        {"fatal: repository 'https://h/rate limit/' not found", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_turned_away(c.said), c.turned_away) << c.said;
}

TEST(BusyHost, RetryAfterIsReadFromTheLastResponseOfTheTrace) {
    const std::string asked = "12:00:00.000001 http.c:684 <= Recv header: HTTP/1.1 429 Too Many Requests\n"
                              "12:00:00.000002 http.c:684 <= Recv header: Retry-After: 7\n"
                              "12:00:00.000003 http.c:684 <= Recv header:\n";
    struct Case {
        std::string trace;
        std::optional<long long> seconds;
    };
    // A later status line discards what an earlier response asked: 7 seconds followed by a 200
    // gives no value. The header's name may have any letter case and its number may have blanks
    // around it. A date, a negative number and a header that was sent rather than received give
    // none, so the caller falls back on its own pause.
    const Case cases[] = {
        {asked, 7},
        {"== Info: Connected\n" + asked + "== Info: Closing connection 0\n", 7},
        {asked + "12:00:01.000000 http.c:684 <= Recv header: HTTP/1.1 200 OK\n", std::nullopt},
        {"12:00:00.000001 http.c:684 <= Recv header: HTTP/2 429\n"
         "12:00:00.000002 http.c:684 <= Recv header: retry-after:   12  \n",
         12},
        {"12:00:00.000002 http.c:684 <= Recv header: Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\n", std::nullopt},
        {"12:00:00.000002 http.c:684 <= Recv header: Retry-After: -5\n", std::nullopt},
        {"12:00:00.000002 http.c:684 => Send header: Retry-After: 9\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.trace), c.seconds) << c.trace;
}

TEST(BusyHost, PausesGrowToABoundedNumberOfTriesAndHonourWhatTheHostAsked) {
    struct Case {
        int attempt;
        std::optional<long long> asked, pause;
    };
    // Without a request from the host the pause doubles, 2, 4, 8, and the last attempt has none
    // because no try follows it. A request counts when it is longer than the grown pause: 7 beats
    // 2 on the first attempt, but 3 loses to 8 on the third. One second above the longest pause
    // ends the tries, since coming back sooner would ignore the host.
    const Case cases[] = {
        {1, std::nullopt, 2}, {2, std::nullopt, 4}, {3, std::nullopt, 8}, {kHostAttempts, std::nullopt, std::nullopt},
        {1, 7, 7},           {3, 3, 8},            {1, kLongestHostPause, kLongestHostPause},
        {1, kLongestHostPause + 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pause_seconds(c.attempt, c.asked), c.pause) << c.attempt << " " << c.asked.value_or(-1);
}

// The server, the remotes and the search for leaks in the log share this constant, so that the
// search looks for the token really in use.
const std::string kToken = "pat-busy-7f3c";
// Retry-After: longer than the first grown pause (2) and shorter than the second (4).
constexpr int kRetryAfter = 3;

// Sets TMPDIR while it lives, where the runs' traces go.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const fs::path& dir) {
        // The old value is copied into a string because the setenv that follows may invalidate the
        // pointer from getenv.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
        // A variable that was not set must be removed again; an empty TMPDIR would be a different
        // state.
        if (old_) setenv("TMPDIR", old_->c_str(), 1);
        else unsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
    std::optional<std::string> old_;
};

// The server turns away the first two requests of each of clone, fetch, ls-remote and push, and
// the first of slow (whose Retry-After is the server's, in whole seconds of pause).
class BusyHostServer : public ::testing::Test {
protected:
    // One server and one set of repositories last for the whole suite, and the busy counts are
    // used up as requests arrive. Tests therefore keep to repositories of their own: a second test
    // on "fetch" would find its refusals already spent.
    static void SetUpTestSuite() {
        served_ = new TempDir;
        const std::string git = q(gittest::real_git());
        gittest::make_repo_with_commits(*served_ / "work", {"one"});
        for (const char* name : {"clone", "fetch", "ls-remote", "push", "quiet", "slow"}) {
            const std::string bare = (*served_ / (std::string(name) + ".git")).string();
            testutil::sh(git + " init -q --bare " + q(bare));
            // "push" stays empty so that the test's push creates main, which git reports with the
            // flag "*". The others need main so that there is something to clone, fetch or list.
            if (std::string(name) != "push")
                testutil::sh(git + " -C " + q((*served_ / "work").string()) + " push -q " + q(bare) + " main");
        }
        // "quiet" gets no busy count, so a failure there comes from the credential and not from a
        // 429.
        server_ = new testutil::AuthGitServer(
            served_->path(), kToken,
            {"--busy", "clone.git:2", "--busy", "fetch.git:2", "--busy", "ls-remote.git:2", "--busy", "push.git:2",
             "--busy", "slow.git:2", "--retry-after", std::to_string(kRetryAfter)});
    }
    static void TearDownTestSuite() {
        // The server goes first because it serves files from the folder deleted next.
        delete server_;
        delete served_;
    }

    static GitRemote remote(const std::string& name, const std::string& token = kToken) {
        GitRemote remote = build_authenticated_remote(server_->url(name), token);
        // Shrinks each second of pause to 10 ms. The log still speaks of whole seconds, so the
        // messages can be checked without waiting for them.
        remote.pause_second = 10ms;
        return remote;
    }

    // The suite's set-up is static and runs before any fixture object exists, hence the static
    // pointers. dir_ is an ordinary member and so new for each test.
    static inline TempDir* served_ = nullptr;
    static inline testutil::AuthGitServer* server_ = nullptr;
    TempDir dir_;
};

TEST_F(BusyHostServer, EachNetworkRunSucceedsAfterTwoPausesWithOneWarningEach) {
    const fs::path mirror = dir_ / "fetch.git";
    // The mirror is cloned through the file system, not through the server, so that the two
    // refusals for "fetch" are still there for the run under test.
    testutil::sh(q(gittest::real_git()) + " clone -q --mirror " + q((*served_ / "fetch.git").string()) + " " +
                 q(mirror.string()));
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // Each name serves as repository, progress label and git subcommand at once. The expected
    // messages are built from it, so all three must stay equal.
    const Case cases[] = {
        {"clone", [&] { git_clone_bare(remote("clone"), dir_ / "clone.git", server_->url("clone")); }},
        {"fetch", [&] { git_fetch_all(mirror, remote("fetch")); }},
        {"ls-remote", [&] { EXPECT_EQ(git_ls_remote(dir_.path(), remote("ls-remote")).size(), 1u); }},
        {"push",
         [&] {
             const auto report = git_push_refs(*served_ / "work", remote("push"), {"refs/heads/main:refs/heads/main"});
             ASSERT_EQ(report.size(), 1u);
             EXPECT_EQ(report[0].flag, '*');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir traces;
        LogCapture logs;
        const auto start = Clock::now();
        {
            // The inner block restores TMPDIR and drops the label before the checks. Each case has
            // a trace folder of its own, so a file left in it belongs to this run.
            const ScopedTmpdir tmpdir(traces.path());
            const GitProgressLabel label(c.name);
            c.run();
        }
        // Retry-After (3) outlasts the first grown pause (2), the second (4) outlasts it.
        const std::string said = "fatal: unable to access '" + server_->url(c.name) +
                                 "/': The requested URL returned error: 429";
        const std::string head = std::string("warning|[") + c.name + "] git " + c.name + ": 호스트가 요청을 받지 않았습니다 (" + said + "). ";
        // Comparing the full list fixes number and order: two refusals give two warnings, each
        // naming the try to come, and the third try succeeds without one.
        EXPECT_EQ(logs.with_prefix("warning|"),
                  (std::vector<std::string>{head + "3초 뒤 다시 시도합니다 (2/4번째 시도)",
                                            head + "4초 뒤 다시 시도합니다 (3/4번째 시도)"}));
        EXPECT_TRUE(logs.with_prefix("error|").empty());
        const auto took = Clock::now() - start;
        // The lower bound is the sum of both pauses at 10 ms per second: 3 and 4 seconds become 30
        // and 40 ms.
        EXPECT_GE(took, 70ms);
        EXPECT_LT(took, 20s);
        EXPECT_FALSE(logs.has(kToken));
        for (const auto& secret : remote(c.name).secrets) EXPECT_FALSE(logs.has(secret));
        // Every trace is gone with its run.
        EXPECT_TRUE(fs::is_empty(traces.path()));
    }
    // Compares commits, so that clone and push must have carried main and not merely ended without
    // an error.
    EXPECT_EQ(gittest::rev_parse(dir_ / "clone.git", "main"), gittest::rev_parse(*served_ / "work", "main"));
    EXPECT_EQ(gittest::rev_parse(*served_ / "push.git", "main"), gittest::rev_parse(*served_ / "work", "main"));
}

TEST_F(BusyHostServer, ARefusedTokenOrAMissingRepositoryFailsAtOnce) {
    struct Case {
        const char* name;
        GitRemote target;
    };
    // The first case reaches an existing repository with the wrong token; the second has the right
    // token but a name for which no repository was made.
    const Case cases[] = {
        {"wrong token", remote("quiet", "not-the-token")},
        {"missing repository", remote("absent")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const auto start = Clock::now();
        const std::string text = gittest::git_error_text([&] { git_ls_remote(dir_.path(), c.target); });
        EXPECT_FALSE(host_turned_away(text)) << text;
        EXPECT_TRUE(logs.with_prefix("warning|").empty());
        // Exactly one logged run shows that there was no second try, which a missing warning alone
        // would not prove.
        EXPECT_EQ(logs.with_prefix("debug|실행:").size(), 1u);
        EXPECT_LT(Clock::now() - start, 10s);
    }
}

// A pause of kRetryAfter whole seconds, ended after a moment by SIGINT or by a daemon's stop.
// Each case runs in a forked process, so that the interrupt state of this one stays clear.
TEST_F(BusyHostServer, AnInterruptOrAStopEndsThePauseAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        {"SIGINT", [] { kill(getpid(), SIGINT); }},
        {"stop", [] { platform::request_stop(30s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRemote slow = remote("slow");
        // Here a pause second is a real one, so the pause of 3 seconds is still going on when the
        // interrupt comes after 500 ms.
        slow.pause_second = 1s;
        const auto start = Clock::now();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            // Installed after the fork, so the handler exists only in the child and the test
            // process keeps its own signal handling.
            platform::install_interrupt_handler();
            // git_ls_remote blocks the calling thread during the pause, so a second thread has to
            // interrupt it.
            std::thread interrupter([&] {
                std::this_thread::sleep_for(500ms);
                c.interrupt();
            });
            try {
                git_ls_remote(dir_.path(), slow);
                // Reached when the call returns normally; the code stays 0 only if Interrupted was
                // thrown.
                code = 1;
            } catch (const platform::Interrupted&) {
            } catch (...) {
                code = 2;
            }
            interrupter.join();
            // _exit leaves without running destructors or returning to the test framework.
            // Otherwise the child would go on with the tests and delete the server and folder that
            // the parent still uses.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal, such as an unhandled SIGINT, has no exit status to read, so
        // this is asked first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the run went on, 2: another exception";
        // The limit is 3 s less 500 ms, 2.5 s. That is shorter than the pause itself, so a run
        // that sat it out cannot pass, and it leaves 2 s after the interrupt for the child to end.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(kRetryAfter) - 500ms);
    }
}

}  // namespace
