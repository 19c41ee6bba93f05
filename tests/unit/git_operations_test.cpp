/*
 * Runs the git operations on real repositories in temporary folders and checks the resulting refs
 * and files, the error texts and the log. The git commands that ran are read back from the
 * captured log, so a capture is started or cleared right before the step whose runs are compared.
 * Failures that real git does not give on demand come from a FakeGit script that takes its place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "errors.h"
#include "git/git_bundle.h"
#include "git_test_support.h"
#include "test_util.h"
#include "transfer/bundle_file.h"

namespace {

using namespace tidelane;
using gittest::FakeGit;
using gittest::LogCapture;
using gittest::rev_parse;
using testutil::q;
using testutil::TempDir;
namespace fs = std::filesystem;
using gittest::git_error_text;

// Calls git directly and not through the code under test, so these runs do not appear in
// gittest::git_runs and can be mixed freely with the checked steps.
std::string git_out(const fs::path& repo, const std::string& args) {
    return testutil::sh(q(gittest::real_git()) + " -C " + q(repo.string()) + " " + args);
}


// For comparisons in which the order of the refs does not matter; some other tests compare the
// listing order itself.
RefMap sorted(RefMap refs) {
    std::sort(refs.begin(), refs.end());
    return refs;
}

TEST(ParseRefs, OneEntryPerWellFormedLineInListingOrder) {
    // Each line is trimmed, the "\r" included, and split at its first blank, so "value with
    // blanks" stays whole. A line without a blank gives no entry. When main comes again its value
    // becomes 3333, but it keeps its first place.
    const std::string listing =
        "\n\n  refs/heads/main 1111  \n"
        "refs/tags/v1 2222\n"
        "\n"
        "   \n"
        "no-blank-here\n"
        "refs/heads/odd value with blanks\r\n"
        "refs/heads/main 3333\n\n";
    EXPECT_EQ(_parse_refs(listing), (RefMap{{"refs/heads/main", "3333"},
                                            {"refs/tags/v1", "2222"},
                                            {"refs/heads/odd", "value with blanks"}}));
    // In name order, as git lists them; a name given twice in a row still counts once.
    EXPECT_EQ(_parse_refs("refs/a 1\nrefs/a 2\nrefs/b 3\n"), (RefMap{{"refs/a", "2"}, {"refs/b", "3"}}));
    EXPECT_EQ(_parse_refs("refs/a 1\nrefs/b 2\n"), (RefMap{{"refs/a", "1"}, {"refs/b", "2"}}));
    EXPECT_TRUE(_parse_refs("").empty());
    EXPECT_TRUE(_parse_refs(" \n\t\n").empty());
}

TEST(GitGetRefs, ListsEveryRefAndLogsTheCount) {
    TempDir dir;
    {
        testutil::sh(q(gittest::real_git()) + " init -q --bare " + q((dir / "empty.git").string()));
        LogCapture logs;
        // A repository without refs has to give an empty list and a logged count of 0, not an
        // error.
        EXPECT_TRUE(git_get_refs(dir / "empty.git").empty());
        EXPECT_EQ(logs.with_prefix("debug|refs"), std::vector<std::string>{"debug|refs 수: 0"});
    }
    gittest::make_repo_with_commits(dir / "src", {"one", "two"});
    git_out(dir / "src", "tag v1 HEAD~1");
    git_out(dir / "src", "branch side HEAD~1");
    LogCapture logs;
    auto refs = git_get_refs(dir / "src");
    EXPECT_EQ(refs, (RefMap{{"refs/heads/main", rev_parse(dir / "src", "main")},
                            {"refs/heads/side", rev_parse(dir / "src", "side")},
                            {"refs/tags/v1", rev_parse(dir / "src", "v1")}}));
    EXPECT_EQ(logs.with_prefix("debug|refs"), std::vector<std::string>{"debug|refs 수: 3"});
}

TEST(GitCloneBare, MirrorsEveryRefWithOneRunWhenUrlIsStored) {
    TempDir dir;
    gittest::make_repo_with_commits(dir / "src", {"one"});
    git_out(dir / "src", "tag v1");
    const std::string url = (dir / "src").string();
    LogCapture logs;
    // The URL to clone from is also the one to store, so no second run is needed to change it. The
    // folder "nested" does not exist beforehand.
    git_clone_bare(url, dir / "nested/mirror.git", url);
    EXPECT_EQ(gittest::git_runs(logs).size(), 1u);
    EXPECT_EQ(logs.with_prefix("info|"),
              std::vector<std::string>{"info|Mirror clone: " + url + " → " + (dir / "nested/mirror.git").string()});
    EXPECT_TRUE(logs.has("(cwd=None)"));
    EXPECT_EQ(git_get_refs(dir / "nested/mirror.git"), git_get_refs(dir / "src"));
    EXPECT_EQ(git_out(dir / "nested/mirror.git", "config remote.origin.url"), url + "\n");
}

TEST(GitCloneBare, FailedSecondRunLeavesNoMirror) {
    TempDir dir;
    gittest::make_repo_with_commits(dir / "src", {"one"});
    // Just the "remote" subcommand fails and all others pass on to real git. The clone therefore
    // succeeds, and the error comes when the differing URL has to be stored.
    FakeGit fake("if [ \"$1\" = remote ]; then echo 'error: no set-url today' >&2; exit 2; fi\n"
                 "exec \"$REAL_GIT\" \"$@\"");
    EXPECT_EQ(git_error_text([&] { git_clone_bare((dir / "src").string(), dir / "m.git", "https://h/r"); }),
              "git remote 실패: error: no set-url today");
    // A mirror kept at this point would still have the clone's source as its origin, so even the
    // completed clone has to go.
    EXPECT_FALSE(fs::exists(dir / "m.git"));
}

TEST(GitCloneBare, FailedOrTimedOutCloneLeavesNoHalfMadeMirror) {
    TempDir dir;
    // A clone that leaves its folder behind, as one killed at its time limit would.
    const std::string leave_folder = "mkdir -p \"$5\"; echo \"url = $4\" > \"$5/config\";";
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    // The script gets the URL as its fourth argument and the target folder as its fifth, and
    // writes the URL with its token into a config file there. The first case prints nothing, which
    // is why its error text ends after the colon.
    const Case cases[] = {
        {"failure", leave_folder + " exit 128", "git clone 실패: "},
        {"time-out", leave_folder + " exec sleep 30", "git clone 타임아웃 (600초)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGit fake(c.script);
        LogCapture logs;
        EXPECT_EQ(git_error_text([&] {
                      // The script sleeps 30 seconds, well under the nominal 600, so the time-out
                      // can come about only because the second argument shortens the real wait.
                      // The message still names the nominal limit.
                      git_clone_bare(std::string("https://tok@h/r"), dir / "m.git", "https://h/r",
                                     TimeLimit(kLongGitTimeLimit, std::chrono::milliseconds(1)));
                  }),
                  c.error);
        EXPECT_FALSE(fs::exists(dir / "m.git"));
        EXPECT_EQ(gittest::git_runs(logs).size(), 1u);  // no second run after a failed clone
    }
}

TEST(GitCloneBare, TheRemotesOwnTimeLimitReplacesTheOperations) {
    TempDir dir;
    // With exec the sleep replaces the shell, so ending the child process ends the sleep itself
    // and leaves no process behind.
    FakeGit fake("exec sleep 30");
    GitRemote slow_link(std::string("https://h/r"));
    // One second takes the place of the clone's usual 600, and the error text has to name this
    // figure.
    slow_link.time_limit_seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(git_error_text([&] { git_clone_bare(slow_link, dir / "m.git", "https://h/r"); }),
              "git clone 타임아웃 (1초)");
    // Ten seconds lies between the limit of 1 and the sleep of 30: a slow machine still passes, an
    // ignored limit does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(GitFetchAll, PrunesAndForceUpdatesEveryRef) {
    TempDir dir;
    const fs::path src = dir / "src";
    gittest::make_repo_with_commits(src, {"one", "two"});
    // The branch "gone" and the tag "old" get into the mirror now and are deleted at the source
    // later, so the fetch has to remove them. The tag "new" takes the opposite way.
    git_out(src, "branch gone");
    git_out(src, "tag old");
    git_clone_bare(src.string(), dir / "m.git", src.string());

    git_out(src, "branch -D gone");
    git_out(src, "tag -d old");
    git_out(src, "reset -q --hard HEAD~1");
    testutil::write_file(src / "file.txt", "rewritten\n");
    git_out(src, "commit -q -am rewritten");  // main is no fast-forward of the mirror's main
    git_out(src, "tag new");

    LogCapture logs;
    git_fetch_all(dir / "m.git", src.string());
    EXPECT_EQ(sorted(git_get_refs(dir / "m.git")), sorted(git_get_refs(src)));
    EXPECT_EQ(logs.with_prefix("info|"), std::vector<std::string>{"info|Fetch all: " + (dir / "m.git").string()});
}

TEST(GitBundles, FullBundleWithRelativeFoldersNamesTheFileTheProgramSees) {
    TempDir dir;
    gittest::make_repo_with_commits(dir / "src", {"one"});
    git_out(dir / "src", "tag v1");
    // Relative paths now start from the temporary folder. If git, run inside src, got the bundle
    // path as it stands, the file would land in src/shared instead, which the check for src/shared
    // rules out.
    gittest::ScopedCwd cwd(dir.path());
    LogCapture logs;
    git_bundle_create_full("src", "shared/bundles/r/full.bundle");
    EXPECT_TRUE(fs::is_regular_file(dir / "shared/bundles/r/full.bundle"));
    EXPECT_FALSE(fs::exists(dir / "src/shared"));
    EXPECT_EQ(logs.with_prefix("info|"), std::vector<std::string>{"info|전체 번들 생성: shared/bundles/r/full.bundle"});

    testutil::sh(q(gittest::real_git()) + " init -q --bare local.git");
    // A full bundle needs no earlier commits, so even a repository without any accepts it.
    EXPECT_TRUE(git_bundle_verify("shared/bundles/r/full.bundle", fs::path("local.git")));
    // HEAD is absent from the expected refs. A bundle can list it, as the incremental one below
    // does, but git_get_refs does not, and the two lists have to be comparable.
    EXPECT_EQ(bundle_refs("shared/bundles/r/full.bundle"),
              (RefMap{{"refs/heads/main", rev_parse("src", "main")}, {"refs/tags/v1", rev_parse("src", "v1")}}));
    // A repository's HEAD is a small text file: it exists and can be read, yet it gives nullopt,
    // which differs from a bundle with an empty ref list.
    EXPECT_EQ(bundle_refs("local.git/HEAD"), std::nullopt) << "no bundle";
    git_fetch_bundle("local.git", "shared/bundles/r/full.bundle");
    EXPECT_EQ(git_get_refs("local.git"), git_get_refs("src"));
}

TEST(GitBundles, IncrementalExcludesEveryRecordedIdThroughStandardInput) {
    TempDir dir;
    const fs::path src = dir / "src";
    gittest::make_repo_with_commits(src, {"one", "two", "three"});
    const std::string c1 = rev_parse(src, "HEAD~2"), c2 = rev_parse(src, "HEAD~1");
    // Three entries with two distinct ids, since c2 comes twice. The log counts the entries, hence
    // 3.
    const RefMap exclude = {{"refs/heads/main", c2}, {"refs/heads/old", c1}, {"refs/tags/t", c2}};
    const fs::path bundle = dir / "shared/r/inc.bundle";
    LogCapture logs;
    git_bundle_create_incremental(src, bundle, exclude);
    EXPECT_EQ(logs.with_prefix("info|"),
              std::vector<std::string>{"info|증분 번들 생성: " + bundle.string() + " (제외 ref: 3개)"});
    // The excluded ids are missing from the command line because they go in through standard
    // input, where a long list cannot hit the limit on argument length.
    EXPECT_EQ(gittest::git_runs(logs), std::vector<std::string>{"bundle create " + bundle.string() + " --all --stdin"});
    // Only the last excluded commit borders what the bundle carries.
    const std::string contents = testutil::read_file(bundle);
    // A bundle opens with a text header that ends at the first empty line: needed commits after a
    // "-", then the refs on offer. The binary pack behind it is left out of the comparison.
    EXPECT_EQ(contents.substr(0, contents.find("\n\n")),
              "# v2 git bundle\n-" + c2 + " two\n" + rev_parse(src, "main") + " refs/heads/main\n" +
                  rev_parse(src, "main") + " HEAD");

    // It needs the excluded commits: a repository holding them accepts it, an empty one does not.
    testutil::sh(q(gittest::real_git()) + " init -q --bare " + q((dir / "empty.git").string()));
    LogCapture verify_logs;
    EXPECT_FALSE(git_bundle_verify(bundle, dir / "empty.git"));
    EXPECT_EQ(verify_logs.with_prefix("warning|"),
              std::vector<std::string>{"warning|번들 검증 실패: " + bundle.string()});
    testutil::sh(q(gittest::real_git()) + " clone -q --mirror " + q(src.string()) + " " + q((dir / "has.git").string()));
    EXPECT_TRUE(git_bundle_verify(bundle, dir / "has.git"));
}

TEST(GitBundles, EmptyIncrementalIsRecognisedInAnyLetterCase) {
    TempDir dir;
    const fs::path src = dir / "src";
    gittest::make_repo_with_commits(src, {"one"});
    const fs::path bundle = dir / "b/r_1.bundle";
    {
        SCOPED_TRACE("real git");
        LogCapture logs;
        // Every ref is excluded at its present id, so nothing is left to pack and git refuses.
        std::string text = git_error_text([&] { git_bundle_create_incremental(src, bundle, git_get_refs(src)); });
        // Just the start is compared, as the rest is git's own wording.
        EXPECT_EQ(text.rfind("git bundle 실패: ", 0), 0u) << text;
        EXPECT_TRUE(logs.with_prefix("info|변경사항 없음, 번들 생성 건너뜀: r_1.bundle").size() == 1);
        EXPECT_FALSE(fs::exists(bundle));
    }
    struct Case {
        const char* name;
        std::string git_says;
        bool recognised;
    };
    const Case cases[] = {
        {"upper case", "FATAL: REFUSING TO CREATE EMPTY BUNDLE.", true},
        {"nothing to pack", "error: Nothing To Pack", true},
        {"other failure", "fatal: bad object deadbeef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is the bundle path, so the script leaves a file there before it
        // fails. That file has to be gone after a "nothing to bundle" refusal, while after any
        // other failure it stays.
        FakeGit fake("echo leftover > \"$3\"; echo " + q(c.git_says) + " >&2; exit 128");
        LogCapture logs;
        EXPECT_EQ(git_error_text([&] { git_bundle_create_incremental(src, bundle, {{"refs/heads/main", "x"}}); }),
                  "git bundle 실패: " + c.git_says);
        // The second line is copied from the log itself, so its wording is not tested here; at(1)
        // throws if the log is too short.
        auto lines = logs.lines();
        // Nothing to bundle is no error for an operator to be alerted by; any other failure is.
        std::vector<std::string> expected = {
            "info|증분 번들 생성: " + bundle.string() + " (제외 ref: 1개)", lines.at(1),
            "debug|Git 오류 (rc=128): " + c.git_says};
        if (c.recognised) expected.push_back("info|변경사항 없음, 번들 생성 건너뜀: r_1.bundle");
        else expected.push_back("error|git bundle 실패: " + c.git_says);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(fs::exists(bundle), !c.recognised);
    }
}

TEST(GitBundleVerify, FalseWithWarningOnEveryGitFailure) {
    TempDir dir;
    gittest::make_repo_with_commits(dir / "src", {"one"});
    const fs::path good = dir / "good.bundle";
    git_bundle_create_full(dir / "src", good);
    const fs::path damaged = dir / "damaged.bundle";
    std::string bytes = testutil::read_file(good);
    // Only the first line is exchanged and the rest of the bytes stay intact, so the refusal comes
    // from the header.
    testutil::write_file(damaged, "# v9 not a bundle\n" + bytes.substr(bytes.find('\n') + 1));
    // An empty folder serves as the whole PATH, so no git can be found through it.
    TempDir empty_path;

    struct Case {
        const char* name;
        fs::path bundle;
        std::string fake_git;  // empty: the real git
        std::string path;      // empty: the normal PATH
        bool expected;
    };
    const Case cases[] = {
        {"good", good, "", "", true},
        {"damaged", damaged, "", "", false},
        {"git missing", good, "", empty_path.path().string(), false},
        {"time-out", good, "exec sleep 30", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers are made just for the cases that ask for them and destroyed at the end of
        // the round, so a fake git or a changed PATH does not reach the next case.
        std::unique_ptr<FakeGit> fake;
        if (!c.fake_git.empty()) fake = std::make_unique<FakeGit>(c.fake_git);
        std::unique_ptr<gittest::ScopedPath> path;
        if (!c.path.empty()) path = std::make_unique<gittest::ScopedPath>(c.path);
        LogCapture logs;
        // The limit has to be short enough to cut off the 30-second sleep, yet long enough for
        // real git to verify the good bundle.
        EXPECT_EQ(git_bundle_verify(c.bundle, dir / "src", TimeLimit(kGitTimeLimit, std::chrono::milliseconds(2))),
                  c.expected);
        EXPECT_EQ(logs.with_prefix("info|"), std::vector<std::string>{"info|번들 검증: " + c.bundle.string()});
        // A missing git and a time-out are treated like a bad bundle: the caller gets false and a
        // single warning, not an exception.
        EXPECT_EQ(logs.with_prefix("warning|").size(), c.expected ? 0u : 1u);
    }
}

TEST(GitInitBare, CreatesTheFolderAsABareRepository) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so the parent folders have to be made as well.
    const fs::path dest = dir / "a/b/local.git";
    LogCapture logs;
    git_init_bare(dest);
    EXPECT_EQ(git_out(dest, "rev-parse --is-bare-repository"), "true\n");
    EXPECT_EQ(logs.with_prefix("info|"), std::vector<std::string>{"info|Bare init: " + dest.string()});
    // The command names no path, so the folder has to exist before git starts and has to be the
    // one git runs in.
    EXPECT_EQ(gittest::git_runs(logs), std::vector<std::string>{"init --bare"});
}

// The read that adding and repairing a remote both start with, unless the configuration is known
// to be settled. With --null each entry ends in a NUL byte, so a value holding a line end stays
// whole.
constexpr const char* kReadConfig = "config --local --null --list";

TEST(GitAddRemote, SecondAddSetsTheUrlWithoutAnErrorLineAndTheSameUrlIsLeftAlone) {
    TempDir dir;
    git_init_bare(dir / "r.git");
    LogCapture logs;
    // The reading shows no such remote, so it is added. The "--" keeps a name or URL that starts
    // with a dash from being taken for an option.
    git_add_remote(dir / "r.git", "origin", "https://h/one");
    EXPECT_EQ(gittest::git_runs(logs), (std::vector<std::string>{kReadConfig, "remote add -- origin https://h/one"}));
    EXPECT_EQ(git_out(dir / "r.git", "remote get-url origin"), "https://h/one\n");
    logs.clear();
    // This time the reading shows a different URL, so it is replaced directly; an add would be
    // refused because the remote exists.
    git_add_remote(dir / "r.git", "origin", "https://h/two");
    EXPECT_EQ(git_out(dir / "r.git", "config remote.origin.url"), "https://h/two\n");
    EXPECT_EQ(gittest::git_runs(logs), (std::vector<std::string>{
                              kReadConfig, "config --local --replace-all -- remote.origin.url https://h/two"}));
    // The configuration as the last call left it is known settled: git is not asked again.
    logs.clear();
    git_add_remote(dir / "r.git", "origin", "https://h/two");
    EXPECT_TRUE(gittest::git_runs(logs).empty());
    EXPECT_TRUE(logs.with_prefix("error|").empty());

    // A remote that has a section but no URL: git refuses the add, and the URL is set instead.
    git_out(dir / "r.git", "config --unset remote.origin.url");
    logs.clear();
    // The first add also wrote a fetch setting, which keeps the section alive after the URL is
    // unset. The reading finds no URL, so the add is tried, and its refusal must not be logged as
    // an error.
    git_add_remote(dir / "r.git", "origin", "https://h/three");
    EXPECT_EQ(gittest::git_runs(logs), (std::vector<std::string>{kReadConfig, "remote add -- origin https://h/three",
                                                    "config --local --replace-all -- remote.origin.url https://h/three"}));
    EXPECT_EQ(git_out(dir / "r.git", "remote get-url origin"), "https://h/three\n");
    EXPECT_TRUE(logs.with_prefix("error|").empty());

    // The temporary folder itself is no repository. Failing to read the configuration is an error
    // and must not be taken for a missing remote.
    EXPECT_EQ(git_error_text([&] { git_add_remote(dir.path(), "origin", "https://h/x"); }).rfind("git config 실패: ", 0),
              0u);
}

// Git itself reads the configuration, so every form it accepts counts; afterwards git sees the
// configured URL alone for fetching and pushing, no stored credential is left, and none is logged.
TEST(GitRepairRemoteUrl, GitSeesTheConfiguredUrlAloneAfterwards) {
    const std::string url = "https://dev.example/org/core.git";
    // With --replace-all a key that holds several values ends up with this one, which the "two
    // URLs" case depends on.
    const std::string set_url = "config --local --replace-all -- remote.origin.url " + url;
    const struct {
        std::string label, more_config;
        // The runs expected after the reading; an empty list means nothing needed changing. They
        // are read back from the log, so credentials appear in them as "***".
        std::vector<std::string> runs_after_reading;
        // The default serves all cases but the last, whose semicolon and quotes force git to write
        // the value in quotes.
        std::string wanted = "https://dev.example/org/core.git";
    } cases[] = {
        {"the URL alone", "", {}},
        {"a token in the stored URL", "[remote \"origin\"]\n\turl = https://tok-1@dev.example/org/core.git\n",
         {set_url}},
        {"a section and its key on one line", "[remote \"origin\"] url = https://tok-2@dev.example/org/core.git\n",
         {set_url}},
        {"the key in another letter case", "[Remote \"origin\"]\n\tURL = https://tok-3@dev.example/o.git\n",
         {set_url}},
        {"a push URL with a token", "[remote \"origin\"]\n\tpushurl = https://tok-4@dev.example/org/core.git\n",
         {"config --local --unset-all -- remote.origin.pushurl"}},
        {"an insteadOf whose base holds a token",
         "[url \"https://tok-5@dev.example/\"]\n\tinsteadOf = https://dev.example/\n",
         {"config --local --remove-section -- url.https://***@dev.example/"}},
        {"a pushInsteadOf whose base holds a token in its path",
         "[url \"https://dev.example/tok-6/\"]\n\tpushInsteadOf = https://dev.example/org\n",
         {"config --local --remove-section -- ***"}},
        {"a rewrite of other URLs only", "[url \"https://mirror.example/\"]\n\tinsteadOf = https://elsewhere.example/\n",
         {}},
        {"two URLs", "[remote \"origin\"]\n\turl = https://x.example/o.git\n", {set_url}},
        {"the URL of another remote", "[remote \"other\"]\n\turl = https://x.example/o.git\n", {}},
        {"an include (a file outside the repository)", "[include]\n\tpath = elsewhere\n", {}},
        {"a URL that git writes quoted", "", {}, "https://dev.example/a;b \"c\""},
    };
    // Both operations have to leave the same settled configuration, so each case goes through each
    // of them.
    const struct {
        const char* name;
        std::function<void(const fs::path&, const std::string&)> run;
    } operations[] = {
        {"repair", [](const fs::path& repo, const std::string& wanted) { git_repair_remote_url(repo, "origin", wanted); }},
        {"add", [](const fs::path& repo, const std::string& wanted) { git_add_remote(repo, "origin", wanted); }},
    };
    for (const auto& operation : operations) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.label);
            TempDir dir;
            const fs::path repo = dir / "r.git";
            testutil::sh(q(gittest::real_git()) + " init -q --bare " + q(repo.string()));
            git_out(repo, "remote add origin " + q(c.wanted));
            // The text is appended by hand because git config would tidy it up: a key on its
            // section's line, another letter case or a second URL has to reach the code as
            // written.
            testutil::write_file(repo / "config", testutil::read_file(repo / "config") + c.more_config);
            LogCapture logs;
            operation.run(repo, c.wanted);
            std::vector<std::string> expected_runs = {kReadConfig};
            expected_runs.insert(expected_runs.end(), c.runs_after_reading.begin(), c.runs_after_reading.end());
            EXPECT_EQ(gittest::git_runs(logs), expected_runs);
            // Three views have to agree: the stored value, the fetch URL after insteadOf
            // rewriting, and the push URL after pushurl and pushInsteadOf. A leftover value or
            // rewrite would show up as an extra or different line.
            EXPECT_EQ(git_out(repo, "config --local --get-all remote.origin.url"), c.wanted + "\n");
            EXPECT_EQ(git_out(repo, "remote get-url --all origin"), c.wanted + "\n");
            EXPECT_EQ(git_out(repo, "remote get-url --push --all origin"), c.wanted + "\n");
            EXPECT_EQ(testutil::read_file(repo / "config").find("tok-"), std::string::npos);
            EXPECT_EQ(logs.occurrences("tok-"), 0);

            // Settled once, it is not read again until the file changes in any way.
            logs.clear();
            operation.run(repo, c.wanted);
            EXPECT_TRUE(gittest::git_runs(logs).empty());
            // Appending the same text again brings the same fault back, so the same runs are
            // expected a second time. Cases that add nothing get an unrelated setting, just to
            // make the file differ.
            const std::string edit = c.more_config.empty() ? "[core]\n\tlogAllRefUpdates = false\n" : c.more_config;
            testutil::write_file(repo / "config", testutil::read_file(repo / "config") + edit);
            operation.run(repo, c.wanted);
            EXPECT_EQ(gittest::git_runs(logs), expected_runs);
            EXPECT_EQ(git_out(repo, "remote get-url --push --all origin"), c.wanted + "\n");
        }
    }
}

TEST(GitFetchBundle, ForceUpdatesANonFastForwardRef) {
    TempDir dir;
    gittest::make_repo_with_commits(dir / "a", {"a1", "a2"});
    gittest::make_repo_with_commits(dir / "b", {"b1"});  // unrelated history for the same branch
    git_init_bare(dir / "local.git");
    git_bundle_create_full(dir / "a", dir / "a.bundle");
    git_bundle_create_full(dir / "b", dir / "b.bundle");
    git_fetch_bundle(dir / "local.git", dir / "a.bundle");
    EXPECT_EQ(rev_parse(dir / "local.git", "main"), rev_parse(dir / "a", "main"));
    LogCapture logs;
    // The branch main now comes from the first bundle. The commit b1 does not descend from it, so
    // a fetch without force would be rejected and keep the old id.
    git_fetch_bundle(dir / "local.git", dir / "b.bundle");
    EXPECT_EQ(rev_parse(dir / "local.git", "main"), rev_parse(dir / "b", "main"));
    EXPECT_EQ(logs.with_prefix("info|"), std::vector<std::string>{"info|번들에서 fetch: " + (dir / "b.bundle").string()});
}

TEST(GitMoveRefs, MovesOnlyWhatDiffersFromTheListingAndFailsWholeWhenTheListingIsStale) {
    TempDir dir;
    const fs::path repo = dir / "src";
    gittest::make_repo_with_commits(repo, {"one", "two"});
    const std::string one = rev_parse(repo, "main~1"), two = rev_parse(repo, "main");
    git_out(repo, "branch kept " + one);
    git_out(repo, "branch other " + one);

    // The listing is what git_move_refs compares the wanted refs with, and also what it expects
    // the repository to hold still when the refs move.
    const RefMap listed = git_get_refs(repo);
    // Nothing to move runs no git at all: this repository does not even exist.
    EXPECT_EQ(git_move_refs(dir / "absent.git", listed, listed), listed);

    // One ref of each sort: main goes back from two to one, kept already stands at one, and new is
    // created. The branch other is listed but not wanted, and it has to stay rather than be
    // deleted.
    const RefMap wanted{{"refs/heads/main", one}, {"refs/heads/kept", one}, {"refs/heads/new", two}};
    const RefMap after = git_move_refs(repo, wanted, listed);
    // The returned map has to equal what the repository now holds, so a caller can go on with it
    // without listing again.
    EXPECT_EQ(sorted(after), sorted(git_get_refs(repo)));
    EXPECT_EQ(sorted(after), sorted(RefMap{{"refs/heads/kept", one}, {"refs/heads/main", one}, {"refs/heads/new", two},
                                           {"refs/heads/other", one}}));

    // A ref that moved after the listing, or one made meanwhile, fails the whole transaction.
    for (const std::string& meanwhile : {"branch -f other " + two, "branch made " + one}) {
        // Taken before the change, so it is out of date by one ref: in the first round other has
        // moved from one to two, in the second made exists although the listing lacks it.
        const RefMap stale = git_get_refs(repo);
        git_out(repo, meanwhile);
        const RefMap before = git_get_refs(repo);
        // Main stands at one as listed, so its move alone would succeed. The comparison afterwards
        // shows that it is held back when another ref in the same call fails.
        const RefMap moves{{"refs/heads/main", two}, {"refs/heads/other", two}, {"refs/heads/made", two}};
        EXPECT_THROW(git_move_refs(repo, moves, stale), GitError) << meanwhile;
        EXPECT_EQ(git_get_refs(repo), before) << meanwhile;
    }
}

}  // namespace
