// The access token in the network operations, against a loopback git server that requires it:
// it reaches git on the command line only, and no log line, error text or file in a repository
// keeps it.
#include <gtest/gtest.h>

#include <functional>

#include "auth_git_server.h"
#include "git_bundle.h"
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

const std::string kToken = "pat-7f3c9e1d5b";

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
        token_url_ = with_user_info(plain_url_, kToken);
    }

    void commit_on_server(const std::string& message) {
        testutil::write_file(dir_ / "work/file.txt", message + "\n");
        const std::string git = q(gittest::real_git()) + " -C " + q((dir_ / "work").string());
        testutil::sh(git + " commit -q -am " + q(message) + " && " + git + " push -q " +
                     q(served_repo_.string()) + " main");
    }

    void expect_no_token(const LogCapture& logs, const fs::path& repo) {
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_TRUE(files_containing(repo, kToken).empty());
    }

    static inline TempDir* served_ = nullptr;
    static inline testutil::AuthGitServer* server_ = nullptr;
    TempDir dir_;
    fs::path served_repo_;
    std::string plain_url_;
    std::string token_url_;
};

TEST_F(GitToken, CloneAndFetchWithTheTokenKeepItOutOfMirrorAndLogs) {
    const fs::path mirror = dir_ / "mirrors/r.git";
    LogCapture logs;
    git_clone_bare(token_url_, mirror, plain_url_);
    EXPECT_EQ(logs.with_prefix("info|"),
              std::vector<std::string>{"info|Mirror clone: " + with_user_info(plain_url_, "***") + " → " +
                                       mirror.string()});
    EXPECT_EQ(logs.with_prefix("debug|실행:").size(), 2u);
    EXPECT_EQ(testutil::sh(q(gittest::real_git()) + " -C " + q(mirror.string()) + " config remote.origin.url"),
              plain_url_ + "\n");

    commit_on_server("two");
    git_fetch_all(mirror, token_url_);
    EXPECT_EQ(git_get_refs(mirror), git_get_refs(served_repo_));
    expect_no_token(logs, mirror);
}

TEST_F(GitToken, PushWithTheTokenShowsItMaskedAndStoresItNowhere) {
    const fs::path local = dir_ / "local.git";
    git_init_bare(local);
    git_bundle_create_full(dir_ / "work", dir_ / "w.bundle");
    git_fetch_bundle(local, dir_ / "w.bundle");
    testutil::sh(q(gittest::real_git()) + " -C " + q((dir_ / "work").string()) + " tag v1");
    git_bundle_create_full(dir_ / "work", dir_ / "w2.bundle");
    git_fetch_bundle(local, dir_ / "w2.bundle");
    git_add_remote(local, "origin", plain_url_);

    LogCapture logs;
    git_push_all(local, token_url_);
    EXPECT_EQ(logs.with_prefix("info|"),
              std::vector<std::string>{"info|Push all → " + with_user_info(plain_url_, "***")});
    EXPECT_EQ(git_get_refs(served_repo_), git_get_refs(local));
    expect_no_token(logs, local);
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
    const Case cases[] = {
        {"clone without token", [&] { git_clone_bare(plain_url_, mirror, plain_url_); }, "clone", false},
        {"clone with a wrong token",
         [&] { git_clone_bare(with_user_info(plain_url_, wrong), mirror, plain_url_); }, "clone", true},
        {"push with a wrong token",
         [&] { git_push_all(dir_ / "work", with_user_info(plain_url_, wrong)); }, "push", true},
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
