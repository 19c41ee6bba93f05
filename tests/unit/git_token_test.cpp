// The access token in the network operations, against a loopback git server that requires it:
// it reaches git through the environment only, never a command line, and no log line, error
// text or file in a repository keeps it, whatever characters it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <thread>

#include "auth_git_server.h"
#include "config/config.h"
#include "git/git_bundle.h"
#include "log/logging.h"
#include "pipeline/guarded_push.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using gittest::files_containing;
using gittest::LogCapture;
using testutil::q;
using testutil::TempDir;
namespace fs = std::filesystem;
using gittest::git_error_text;

// Every character that would break a URL's user-info, and letters beyond ASCII.
const std::string kToken = "pat-7f3c@9e/1d?5b#x%41:z한글";

// Watches every process's command line while it lives, for a text that must not appear there.
class CommandLineWatch {
public:
    explicit CommandLineWatch(std::string needle) : needle_(std::move(needle)), thread_([this] { watch(); }) {}
    ~CommandLineWatch() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int hits() const { return hits_; }
    // Command lines of git runs seen, so that a watch that saw nothing does not pass for a clean one.
    int git_seen() const { return git_seen_; }

private:
    void watch() {
        while (!done_) {
            std::error_code ec;
            for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
                const std::string pid = it->path().filename().string();
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string cmdline = read_all(it->path() / "cmdline");
                // The test server is told the token on its own command line.
                if (cmdline.find("git_http_server.py") != std::string::npos) continue;
                if (cmdline.find(needle_) != std::string::npos) ++hits_;
                if (cmdline.find("remote-http") != std::string::npos) ++git_seen_;
            }
        }
    }
    // Whatever could be read: the process may end while it is read.
    static std::string read_all(const fs::path& file) {
        std::string text;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }

    std::string needle_;
    std::atomic<bool> done_{false};
    std::atomic<int> hits_{0};
    std::atomic<int> git_seen_{0};
    std::thread thread_;
};

std::string with_user_info(const std::string& url, const std::string& user_info) {
    auto at = url.find("://") + 3;
    return url.substr(0, at) + user_info + "@" + url.substr(at);
}


class GitToken : public ::testing::Test {
protected:
    // One server for the suite; each test serves a fresh repository of its own.
    static void SetUpTestSuite() {
        served_ = new TempDir;
        server_ = new testutil::AuthGitServer(served_->path(), kToken);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete served_;
    }

    void SetUp() override {
        static int counter = 0;
        const std::string name = "r" + std::to_string(++counter);
        served_repo_ = served_->path() / (name + ".git");
        gittest::make_repo_with_commits(dir_ / "work", {"one"});
        const std::string git = q(gittest::real_git());
        testutil::sh(git + " init -q --bare " + q(served_repo_.string()));
        testutil::sh(git + " -C " + q((dir_ / "work").string()) + " push -q " + q(served_repo_.string()) +
                     " main");
        plain_url_ = server_->url(name);
        with_token_ = build_authenticated_remote(plain_url_, kToken);
    }

    void commit_on_server(const std::string& message) {
        testutil::write_file(dir_ / "work/file.txt", message + "\n");
        const std::string git = q(gittest::real_git()) + " -C " + q((dir_ / "work").string());
        testutil::sh(git + " commit -q -am " + q(message) + " && " + git + " push -q " +
                     q(served_repo_.string()) + " main");
    }

    void expect_no_token(const LogCapture& logs, const fs::path& repo) {
        for (const auto& secret : with_token_.secrets) {
            for (const auto& line : logs.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
            EXPECT_TRUE(files_containing(repo, secret).empty());
        }
    }

    static inline TempDir* served_ = nullptr;
    static inline testutil::AuthGitServer* server_ = nullptr;
    TempDir dir_;
    fs::path served_repo_;
    std::string plain_url_;
    GitRemote with_token_;
};

TEST_F(GitToken, CloneAndFetchWithTheTokenKeepItOutOfCommandLinesMirrorAndLogs) {
    const fs::path mirror = dir_ / "mirrors/r.git";
    LogCapture logs;
    CommandLineWatch watch(kToken);
    git_clone_bare(with_token_, mirror, plain_url_);
    EXPECT_EQ(logs.with_prefix("info|"),
              std::vector<std::string>{"info|Mirror clone: " + plain_url_ + " → " + mirror.string()});
    EXPECT_EQ(logs.with_prefix("debug|실행:").size(), 1u);
    EXPECT_EQ(testutil::sh(q(gittest::real_git()) + " -C " + q(mirror.string()) + " config remote.origin.url"),
              plain_url_ + "\n");

    commit_on_server("two");
    git_fetch_all(mirror, with_token_);
    watch.stop();
    EXPECT_EQ(git_get_refs(mirror), git_get_refs(served_repo_));
    expect_no_token(logs, mirror);
    EXPECT_EQ(watch.hits(), 0);
    EXPECT_GT(watch.git_seen(), 0);
}

// The whole guarded push with a closed-side commit in the way: the push, the listing, the fetch of
// the commit to keep, the kept branch and the leased move all reach the server with the token.
TEST_F(GitToken, GuardedPushWithTheTokenShowsItMaskedAndStoresItNowhere) {
    const fs::path local = dir_ / "local.git";
    const std::string git = q(gittest::real_git()) + " -C " + q((dir_ / "work").string());
    git_init_bare(local);
    git_bundle_create_full(dir_ / "work", dir_ / "w.bundle");
    git_fetch_bundle(local, dir_ / "w.bundle");
    commit_on_server("closed-side work");
    const std::string closed_work = gittest::rev_parse(served_repo_, "main");
    testutil::sh(git + " reset -q --hard HEAD~1 && " + git + " commit -q --allow-empty -m two && " + git + " tag v1");
    git_bundle_create_full(dir_ / "work", dir_ / "w2.bundle");
    git_fetch_bundle(local, dir_ / "w2.bundle");
    git_add_remote(local, "origin", plain_url_);

    LogCapture logs;
    CommandLineWatch watch(kToken);
    const auto pushed =
        guarded_push("r", local, with_token_, DivergedPolicy::keep, dir_ / "work-folder", *logging::get("tidelane.pusher"));
    watch.stop();
    EXPECT_EQ(watch.hits(), 0);
    EXPECT_GT(watch.git_seen(), 0);
    ASSERT_EQ(pushed.diverged.size(), 1u);
    EXPECT_EQ(gittest::rev_parse(served_repo_, pushed.diverged[0].kept_as), closed_work);
    EXPECT_EQ(gittest::rev_parse(served_repo_, "main"), gittest::rev_parse(local, "main"));
    EXPECT_EQ(gittest::rev_parse(served_repo_, "v1"), gittest::rev_parse(local, "v1"));
    EXPECT_EQ(logs.with_prefix("info|Push all → "), std::vector<std::string>{"info|Push all → " + plain_url_});
    expect_no_token(logs, local);
    expect_no_token(logs, dir_ / "work-folder");
}

TEST_F(GitToken, RefusedCredentialsFailFastWithTheUserInfoRedacted) {
    const std::string wrong = "wrong-b4d2a9";
    LogCapture logs;
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string command;
        bool git_echoes_user_info;  // git asks for the password of 'http://USER@host'
    };
    const fs::path mirror = dir_ / "m.git";
    const GitRemote wrong_token = build_authenticated_remote(plain_url_, wrong);
    const Case cases[] = {
        {"clone without token", [&] { git_clone_bare(plain_url_, mirror, plain_url_); }, "clone", false},
        {"clone with a wrong token", [&] { git_clone_bare(wrong_token, mirror, plain_url_); }, "clone", false},
        {"push with a wrong token",
         [&] {
             guarded_push("r", dir_ / "work", wrong_token, DivergedPolicy::keep, dir_ / "work-folder",
                          *logging::get("tidelane.pusher"));
         },
         "push", false},
        {"clone with a user in the URL",
         [&] { git_clone_bare(with_user_info(plain_url_, wrong), mirror, plain_url_); }, "clone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = git_error_text(c.run);
        EXPECT_EQ(text.rfind("git " + c.command + " 실패: ", 0), 0u) << text;
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        EXPECT_EQ(text.find("://***@127.0.0.1:") != std::string::npos, c.git_echoes_user_info) << text;
        EXPECT_FALSE(fs::exists(mirror));
    }
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(wrong), std::string::npos) << line;
}

}  // namespace
