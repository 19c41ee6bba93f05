// Every git run of the two pipelines as a verbose run makes it (a repository's progress label
// set, DEBUG on), against the real git: each succeeds, and each DEBUG command line is exactly
// what git received, as recorded by a wrapper that stands in front of the real git.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/git_bundle.h"
#include "log/logging.h"
#include "pipeline/guarded_push.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using testutil::q;
using testutil::TempDir;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kShownPrefix = "debug|실행: ";

// The wrapper writes each run's argv ($0 first), each element ended by a NUL, into a file of its
// own, numbered in the order of the runs.
class RecordingGit {
public:
    RecordingGit()
        : fake_("n=$(ls " + q(runs_.path().string()) + " | wc -l)\n"
                "printf '%s\\0' \"$0\" \"$@\" > " + q(runs_.path().string()) + "/$(printf %06d \"$n\")\n"
                "exec \"$REAL_GIT\" \"$@\"") {}

    // The runs recorded since the last call, each as its argv.
    std::vector<Args> take() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(runs_.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<Args> taken;
        for (const auto& file : files) {
            const std::string bytes = testutil::read_file(file);
            Args argv;
            for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
                argv.push_back(bytes.substr(at, end - at));
            taken.push_back(argv);
            fs::remove(file);
        }
        return taken;
    }

private:
    TempDir runs_;
    gittest::FakeGit fake_;
};

// The command lines of the DEBUG lines, the working folder left out.
std::vector<std::string> shown_runs(const std::vector<std::string>& lines) {
    std::vector<std::string> shown;
    for (const auto& line : lines) {
        if (line.rfind(kShownPrefix, 0) != 0) continue;
        const std::string rest = line.substr(std::string(kShownPrefix).size());
        shown.push_back(rest.substr(0, rest.rfind(" (cwd=")));
    }
    return shown;
}

std::string joined(const Args& argv) {
    std::string text;
    for (const auto& element : argv) text += (text.empty() ? "" : " ") + element;
    return text;
}

TEST(VerboseGitRuns, EachSucceedsAndItsDebugLineIsWhatGitReceived) {
    TempDir dir;
    const fs::path src = dir / "src";
    gittest::make_repo_with_commits(src, {"one"});
    testutil::sh(q(gittest::real_git()) + " -C " + q(src.string()) + " tag v1");
    testutil::sh(q(gittest::real_git()) + " init -q --bare " + q((dir / "closed.git").string()));
    const fs::path mirror = dir / "mirror.git", local = dir / "local.git";
    const fs::path full = dir / "b/full.bundle", incremental = dir / "b/inc.bundle";
    const std::string url = src.string(), closed = (dir / "closed.git").string();
    RefMap carried;

    RecordingGit git;
    const GitProgressLabel label("core");
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<Args> expected;  // the arguments of each run, git's path left out
    };
    const Step steps[] = {
        {"clone", [&] { git_clone_bare(url, mirror, url); },
         {{"clone", "--progress", "--mirror", "--", url, mirror.string()}}},
        {"repair the stored URL", [&] { git_repair_remote_url(mirror, "origin", url); },
         {{"config", "--local", "--null", "--list"}}},
        {"mirror fetch", [&] { git_fetch_all(mirror, url); },
         {{"fetch", "--progress", "--prune", "--", url, "+refs/*:refs/*"}}},
        {"list refs", [&] { carried = git_get_refs(mirror); },
         {{"for-each-ref", "--format=%(refname) %(objectname)"}}},
        {"full bundle", [&] { git_bundle_create_full(mirror, full); },
         {{"bundle", "create", "--progress", full.string(), "--all"}}},
        {"incremental bundle",
         [&] {
             testutil::sh(q(gittest::real_git()) + " -C " + q(src.string()) + " commit -q --allow-empty -m two");
             git_fetch_all(mirror, url);
             git_bundle_create_incremental(mirror, incremental, carried);
         },
         {{"fetch", "--progress", "--prune", "--", url, "+refs/*:refs/*"},
          {"bundle", "create", "--progress", incremental.string(), "--all", "--stdin"}}},
        {"local repository", [&] { git_init_bare(local); }, {{"init", "--bare"}}},
        {"add the remote", [&] { git_add_remote(local, "origin", closed); },
         {{"config", "--local", "--null", "--list"}, {"remote", "add", "--", "origin", closed}}},
        {"verify", [&] { EXPECT_TRUE(git_bundle_verify(full, local)); }, {{"bundle", "verify", full.string()}}},
        {"bundle fetch",
         [&] {
             git_fetch_bundle(local, full);
             EXPECT_TRUE(git_bundle_verify(incremental, local));
             git_fetch_bundle(local, incremental);
         },
         {{"fetch", "--progress", full.string(), "refs/*:refs/*", "--force"},
          {"bundle", "verify", incremental.string()},
          {"fetch", "--progress", incremental.string(), "refs/*:refs/*", "--force"}}},
        {"push",
         [&] {
             guarded_push("core", local, GitRemote(closed), DivergedPolicy::keep, dir / "work",
                          *logging::get("tidelane.pusher"));
         },
         {{"push", "--progress", "--porcelain", "--", closed, "refs/heads/*:refs/heads/*"},
          {"push", "--progress", "--porcelain", "--", closed, "refs/tags/*:refs/tags/*"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        gittest::LogCapture logs;
        EXPECT_NO_THROW(step.run());
        const std::vector<Args> received = git.take();
        std::vector<Args> arguments;
        std::vector<std::string> received_lines;
        for (const auto& argv : received) {
            arguments.emplace_back(argv.begin() + 1, argv.end());
            received_lines.push_back(joined(argv));
        }
        EXPECT_EQ(arguments, step.expected);
        EXPECT_EQ(shown_runs(logs.lines()), received_lines);
    }
    // The whole road was travelled: the closed remote holds what upstream holds.
    EXPECT_EQ(git_get_refs(closed), git_get_refs(src));
}

}  // namespace
