// The push to the closed remote against real repositories: upstream history moves freely, work
// done on the closed remote is kept, left or overwritten as the policy says, and a push that lands
// between the look and the move is never overwritten. Refs upstream deleted go the same way.
#include <gtest/gtest.h>

#include <algorithm>

#include "git/git_bundle.h"
#include "git/git_push.h"
#include "git_test_support.h"
#include "log/logging.h"
#include "pipeline/guarded_push.h"
#include "pipeline/ref_prune.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using gittest::LogCapture;
using gittest::rev_parse;
using testutil::q;
using testutil::TempDir;
namespace fs = std::filesystem;

// Runs the real git inside `repo` and returns what it prints. `args` goes to the shell as written,
// so callers quote whatever needs it. real_git() is a path found before PATH changes, so a FakeGit
// in a test does not get in the way of these calls.
std::string git(const fs::path& repo, const std::string& args) {
    return testutil::sh(q(gittest::real_git()) + " -C " + q(repo.string()) + " " + args);
}

// Upstream's working copy, the local repository that holds what was carried from it, the closed
// remote, and a developer's clone of the closed remote.
struct World {
    // Declared first because the paths below are built from it, and members are initialised in
    // declaration order.
    TempDir dir;
    fs::path up = dir / "up", local = dir / "local.git", closed = dir / "closed.git", dev = dir / "dev";

    // Brings all four repositories to the same state: one commit on main and the annotated tag v1.
    // The order matters: carry() gives the local repository something to push, the push fills the
    // closed remote, and only then does the clone find an origin/main for dev_commit() to build
    // on.
    World() {
        gittest::make_repo_with_commits(up, {"one"});
        git(up, "tag -a v1 -m v1");
        git(dir.path(), "init -q --bare local.git");
        git(dir.path(), "init -q --bare -b main closed.git");
        carry();
        // A push into an empty remote meets no foreign values, so a diverged entry here would mean
        // the starting point is already wrong.
        EXPECT_TRUE(push(DivergedPolicy::keep).diverged.empty());
        git(dir.path(), "clone -q closed.git dev");
    }
    // What a bundle brings: upstream's refs and objects, nothing of the closed remote's.
    void carry() { git(local, "fetch -q --prune --force " + q(up.string()) + " '+refs/heads/*:refs/heads/*' '+refs/tags/*:refs/tags/*'"); }
    // An empty commit is enough, since these tests look only at ids and ancestry and not at file
    // contents.
    void upstream_commit(const std::string& message) { git(up, "commit -q --allow-empty -m " + q(message)); }
    // A commit made inside the closed network on `branch`, pushed there; returns its id.
    std::string dev_commit(const std::string& message, const std::string& branch = "main") {
        // Refreshes origin/main first, because an earlier push() may have moved it on the closed
        // remote.
        git(dev, "fetch -q origin");
        // Each branch starts at the closed remote's current main, whichever name is given, so a
        // second call builds on a first one that went to main.
        git(dev, "checkout -q -B " + q(branch) + " origin/main");
        if (branch == "main") git(dev, "reset -q --hard origin/main");
        git(dev, "commit -q --allow-empty -m " + q(message));
        // No force is used, so this works only while the remote's branch is missing or an ancestor
        // of the new commit.
        git(dev, "push -q origin HEAD:refs/heads/" + branch);
        return rev_parse(dev, "HEAD");
    }
    GuardedPush push(DivergedPolicy policy) {
        return guarded_push("r", local, GitRemote(closed.string()), policy, dir / "work", *logging::get("tidelane.pusher"));
    }
    std::string closed_at(const std::string& ref) { return rev_parse(closed, ref); }
    // Returns one "ref id" string for each kept branch. An empty listing has no newline, so the
    // loop ends at once and the result is empty.
    std::vector<std::string> kept_branches() {
        std::vector<std::string> kept;
        std::string listing = git(closed, "for-each-ref --format='%(refname) %(objectname)' refs/heads/tidelane-kept/");
        for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
            kept.push_back(listing.substr(at, end - at));
        return kept;
    }
    // `cat-file -e` answers through its exit status, and a missing object is an expected answer
    // here, so the status is compared with 0 and git's complaint is discarded.
    bool local_holds(const std::string& id) {
        return std::system((q(gittest::real_git()) + " -C " + q(local.string()) + " cat-file -e " + id + " 2>/dev/null").c_str()) == 0;
    }
};

// Feeds the parser porcelain text directly, without running git. Each ref line is a flag,
// `source:destination` and a summary, separated by tabs.
TEST(PushReport, EachRefLineReadWithItsFlagAndSummaryLessThoseUpToDate) {
    const auto report = _parse_push_report(
        "To /x/closed.git\n"
        "*\trefs/heads/new:refs/heads/new\t[new branch]\n"
        "!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\n"
        "!\t:refs/heads/gone\t[rejected] (stale info)\n"
        "=\trefs/tags/v1:refs/tags/v1\t[up to date]\n"
        "Done\n");
    // Six lines give three entries: the "To" and "Done" lines are no refs, and the "=" line is up
    // to date. The remaining entries keep their input order, which the indexes below rely on.
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].ref, "refs/heads/new");
    EXPECT_FALSE(report[0].refused());
    EXPECT_EQ(report[1].summary, "[rejected] (fetch first)");
    EXPECT_TRUE(report[1].refused());
    // A refusal alone is not a broken lease: "fetch first" and "stale info" are both refused, but
    // only the second says that the ref moved after it was looked at.
    EXPECT_FALSE(report[1].lease_broken());
    // A deletion has an empty source side, so the ref's name has to come from the destination
    // side.
    EXPECT_EQ(report[2].ref, "refs/heads/gone");
    EXPECT_TRUE(report[2].lease_broken());

    // The remote's own compare-and-swap lost to another push: as good as a broken lease.
    PushedRef raced = _parse_push_report("!\trefs/heads/main:refs/heads/main\t[remote rejected] (failed to update ref)\n")[0];
    // The summary stays the same in both checks, so only the remote's message decides whether this
    // was a lost race or a real failure such as a full disk.
    raced.git_said = "remote: error: cannot lock ref 'refs/heads/main': is at 1111 but expected 2222";
    EXPECT_TRUE(raced.lease_broken());
    raced.git_said = "remote: error: disk full";
    EXPECT_FALSE(raced.lease_broken());
}

TEST(GuardedPush, FastForwardsCostOnePushOfBranchesAndOneOfTags) {
    World w;
    w.upstream_commit("two");
    git(w.up, "tag v2");
    w.carry();
    // Capturing starts after the setup, so the push in World's constructor is not counted.
    LogCapture logs;
    EXPECT_TRUE(w.push(DivergedPolicy::keep).diverged.empty());
    const std::string closed = w.closed.string();
    // The refspecs carry no "+" and no lease: git itself refuses whatever is not a fast-forward,
    // and with no refusal there is no need for a listing or a second look.
    EXPECT_EQ(gittest::git_runs(logs), (std::vector<std::string>{"push --porcelain -- " + closed + " refs/heads/*:refs/heads/*",
                                                    "push --porcelain -- " + closed + " refs/tags/*:refs/tags/*"}));
    EXPECT_EQ(git(w.closed, "for-each-ref"), git(w.local, "for-each-ref"));
}

TEST(GuardedPush, RewrittenUpstreamHistoryIsFollowedWithoutKeepingAnything) {
    World w;
    w.upstream_commit("two");
    w.carry();
    // Puts "two" on the closed remote, so that the rewrite below has a published commit to
    // replace.
    w.push(DivergedPolicy::keep);
    // The new tip does not descend from the "two" on the closed remote, so a plain push of main is
    // refused. The local repository still has the old commit's object after the forced fetch,
    // which marks the remote's value as upstream's own and not as closed-side work.
    git(w.up, "reset -q --hard HEAD~1");
    w.upstream_commit("two, rewritten");
    git(w.up, "tag -f -a v1 -m moved");
    w.carry();
    const auto pushed = w.push(DivergedPolicy::keep);
    EXPECT_TRUE(pushed.diverged.empty());
    EXPECT_EQ(git(w.closed, "for-each-ref"), git(w.local, "for-each-ref"));
    EXPECT_TRUE(w.kept_branches().empty());
}

// A closed-side commit on main, a tag re-made there and a branch made only there, while upstream
// moves main on and adds a tag.
TEST(GuardedPush, ClosedSideWorkUnderEachPolicy) {
    // What one policy should do to the branch and to the tag; the two flags say whether the closed
    // ref ends at upstream's value or stays at the closed one.
    struct Case {
        DivergedPolicy policy;
        const char* main_action;
        bool main_follows_upstream;
        const char* tag_action;
        bool tag_follows_upstream;
    };
    // Under keep, the branch is saved aside and then follows upstream, while the tag simply stays
    // as the closed side made it. Skip leaves both alone, and force replaces both.
    const Case cases[] = {
        {DivergedPolicy::keep, "kept", true, "left", false},
        {DivergedPolicy::skip, "skipped", false, "skipped", false},
        {DivergedPolicy::force, "overwritten", true, "overwritten", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main_action);
        World w;
        const std::string mine = w.dev_commit("closed-side work");
        // Built on origin/main, which is now `mine`, so this commit is a child of the first one.
        const std::string only_here = w.dev_commit("closed only", "closed-only");
        git(w.dev, "tag -f v1 " + only_here);
        git(w.dev, "push -q -f origin refs/tags/v1");
        w.upstream_commit("two");
        git(w.up, "tag v2");
        w.carry();

        LogCapture logs;
        const auto pushed = w.push(c.policy);
        // Only main and v1 diverge. The branch closed-only has no upstream counterpart and v2 is
        // new to the remote, so neither is reported.
        ASSERT_EQ(pushed.diverged.size(), 2u);
        // The order of the two entries is not assumed; each is picked by its ref.
        const auto& main = pushed.diverged[0].ref == "refs/heads/main" ? pushed.diverged[0] : pushed.diverged[1];
        const auto& tag = pushed.diverged[0].ref == "refs/tags/v1" ? pushed.diverged[0] : pushed.diverged[1];
        EXPECT_EQ(main.action, c.main_action);
        EXPECT_EQ(main.commit, mine);
        EXPECT_EQ(tag.action, c.tag_action);
        EXPECT_EQ(w.closed_at("refs/heads/main"), c.main_follows_upstream ? rev_parse(w.up, "main") : mine);
        // For the annotated tag, rev_parse gives the id of the tag object and not of its commit,
        // so this also checks that the tag object itself arrived.
        EXPECT_EQ(w.closed_at("refs/tags/v1"), c.tag_follows_upstream ? rev_parse(w.up, "refs/tags/v1") : only_here);
        EXPECT_EQ(w.closed_at("refs/tags/v2"), rev_parse(w.up, "v2"));
        EXPECT_EQ(w.closed_at("refs/heads/closed-only"), only_here);
        // The closed commit's short id is logged under all three policies, so it can still be
        // traced after force has overwritten the branch.
        EXPECT_TRUE(logs.has(mine.substr(0, 12))) << logs.text();

        const auto kept = w.kept_branches();
        if (c.policy == DivergedPolicy::keep) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0], main.kept_as + " " + mine);
            // Only the length is compared with a sample name, so the digits at the end may differ
            // from run to run.
            EXPECT_EQ(main.kept_as.size(), std::string("refs/heads/tidelane-kept/main/20261217_093000").size());
        } else {
            EXPECT_TRUE(kept.empty());
        }
        // Closed-side objects never enter the local repository: it tells upstream history by them.
        EXPECT_FALSE(w.local_holds(mine));
    }
}

TEST(GuardedPush, ACommitKeptOnceIsNotKeptAgainWhenThePushIsTriedAgain) {
    World w;
    const std::string mine = w.dev_commit("closed-side work");
    w.upstream_commit("two");
    w.carry();
    {
        // The move after the keep fails as a whole once (a dropped connection).
        gittest::FakeGit fails_once(
            "case \"$*\" in *--force-with-lease=refs/heads/main:*) [ -e \"$0.done\" ] || { touch \"$0.done\"; echo 'fatal: connection reset' >&2; exit 128; } ;; esac\n"
            "exec \"$REAL_GIT\" \"$@\"");
        // The script fails the first leased push of main and leaves a marker file beside itself,
        // so later calls go through to the real git. The error must reach the caller and not be
        // taken for a lost race.
        EXPECT_EQ(gittest::git_error_text([&] { w.push(DivergedPolicy::keep); }).rfind("git push 실패: ", 0), 0u);
    }
    // The fake exits before real git runs, so main has not moved although the commit was already
    // kept.
    EXPECT_EQ(w.closed_at("refs/heads/main"), mine);
    const auto pushed = w.push(DivergedPolicy::keep);
    ASSERT_EQ(pushed.diverged.size(), 1u);
    // Exactly one kept branch exists, and the second run reports that one's name, so it recognised
    // the commit as already kept instead of saving it again under a new name.
    EXPECT_EQ(w.kept_branches(), std::vector<std::string>{pushed.diverged[0].kept_as + " " + mine});
    EXPECT_EQ(w.closed_at("refs/heads/main"), rev_parse(w.up, "main"));
}

TEST(GuardedPush, APushThatLandsAfterTheLookIsLeftForTheNextRun) {
    World w;
    const std::string first = w.dev_commit("closed-side work");
    w.upstream_commit("two");
    w.carry();
    // Declared outside the block because it is compared again after the fake git is gone.
    std::string second;
    {
        // The developer pushes again just before the move.
        gittest::FakeGit races(
            "case \"$*\" in *--force-with-lease=refs/heads/main:*) [ -e \"$0.done\" ] || { touch \"$0.done\"; "
            "\"$REAL_GIT\" -C " + q(w.dev.string()) + " commit -q --allow-empty -m again && "
            "\"$REAL_GIT\" -C " + q(w.dev.string()) + " push -q origin HEAD:refs/heads/main; } ;; esac\n"
            "exec \"$REAL_GIT\" \"$@\"");
        LogCapture logs;
        // The script makes and pushes the developer's commit before it passes the leased push on.
        // The lease still expects `first` while main already holds the newer commit, so git
        // refuses the move; push() reports the ref instead of throwing.
        const auto pushed = w.push(DivergedPolicy::keep);
        second = rev_parse(w.dev, "HEAD");
        EXPECT_EQ(pushed.left_for_next_run, std::vector<std::string>{"refs/heads/main"});
        EXPECT_EQ(w.closed_at("refs/heads/main"), second);
        EXPECT_EQ(logs.with_prefix("info|[r] 확인한 뒤 폐쇄망에서 바뀌어 다음 실행에서 처리합니다: refs/heads/main").size(), 1u);
    }
    // PATH is restored here, so nothing interferes, and the second run looks again and finds the
    // newer commit.
    const auto pushed = w.push(DivergedPolicy::keep);
    ASSERT_EQ(pushed.diverged.size(), 1u);
    EXPECT_EQ(pushed.diverged[0].commit, second);
    EXPECT_EQ(w.closed_at("refs/heads/main"), rev_parse(w.up, "main"));
    // Both closed-side commits stay reachable: the second builds on the first.
    EXPECT_EQ(git(w.closed, "merge-base --is-ancestor " + first + " " + pushed.diverged[0].kept_as + " && echo yes"), "yes\n");
}

TEST(GuardedPush, ARemoteThatRefusesTheUpdateFailsThePush) {
    World w;
    // Installed after World has filled the remote, since a pre-receive hook that exits with 1
    // declines every ref of a push.
    testutil::write_file(w.closed / "hooks" / "pre-receive", "#!/bin/sh\necho 'protected' >&2\nexit 1\n");
    // Git ignores a hook that is not executable.
    fs::permissions(w.closed / "hooks" / "pre-receive", fs::perms::owner_all);
    w.upstream_commit("two");
    w.carry();
    const std::string text = gittest::git_error_text([&] { w.push(DivergedPolicy::keep); });
    // A refusal by the remote's own rules is no lost race, so it has to surface as an error that
    // names the ref and the reason, not be left for the next run.
    EXPECT_NE(text.find("refs/heads/main [remote rejected] (pre-receive hook declined)"), std::string::npos) << text;
}

TEST(GuardedPush, AnUnreachableRemoteFailsBeforeTheTagPush) {
    World w;
    LogCapture logs;
    const std::string text = gittest::git_error_text([&] {
        guarded_push("r", w.local, GitRemote((w.dir / "no-such-remote").string()), DivergedPolicy::keep, w.dir / "work",
                     *logging::get("tidelane.pusher"));
    });
    EXPECT_EQ(text.rfind("git push 실패: ", 0), 0u) << text;
    // The single run is the branch push: when the remote cannot be reached, neither a listing nor
    // the tag push follows.
    EXPECT_EQ(gittest::git_runs(logs).size(), 1u);
}

TEST(RefPrune, RefsUpstreamDeletedGoWhereverAnUpstreamValueLeftThemAndClosedSideWorkStays) {
    World w;
    // All three branches start at the same commit; their names tell how the closed remote's value
    // will relate to upstream's last one.
    for (const char* branch : {"behind", "level", "theirs"}) git(w.up, std::string("branch ") + branch);
    git(w.up, "tag v2");
    w.carry();
    w.push(DivergedPolicy::keep);
    // Upstream moves `behind` and v2, and the push that would have taken them was cut short.
    w.upstream_commit("two");
    git(w.up, "branch -f behind");
    git(w.up, "tag -f v2");
    // Only the local repository receives the moves. The closed remote keeps the older values of
    // `behind` and v2, which upstream once had.
    w.carry();
    const std::string closed_only = w.dev_commit("closed-side work", "theirs");
    // Deleted upstream without another carry(), so the local repository still has these refs and
    // prune_refs() has something to remove.
    for (const char* branch : {"behind", "level", "theirs"}) git(w.up, std::string("branch -D -q ") + branch);
    git(w.up, "tag -d v2");
    const RefMap upstream = git_get_refs(w.up);

    const RefMap left = prune_refs("r", w.local, GitRemote(w.closed.string()), upstream, git_get_refs(w.local), true,
                                   *logging::get("tidelane.pusher"));
    // The returned map must match what the local repository really holds afterwards.
    EXPECT_EQ(left, git_get_refs(w.local));
    // for-each-ref prints nothing for a ref that does not exist, so absence can be compared as an
    // empty string.
    const auto at = [&](const fs::path& repo, const std::string& ref) {
        return git(repo, "for-each-ref --format='%(objectname)' " + ref);
    };
    for (const char* ref : {"refs/heads/behind", "refs/heads/level", "refs/heads/theirs", "refs/tags/v2"})
        EXPECT_EQ(at(w.local, ref), "") << ref;
    // `level` matches the local value and `behind` and v2 hold earlier upstream ones; all of them
    // may go, because nothing made on the closed side is lost.
    for (const char* ref : {"refs/heads/behind", "refs/heads/level", "refs/tags/v2"}) EXPECT_EQ(at(w.closed, ref), "") << ref;
    // `theirs` points at a commit made on the closed side, so it outlives the upstream deletion
    // there, though it is gone locally.
    EXPECT_EQ(at(w.closed, "refs/heads/theirs"), closed_only + "\n");
}

}  // namespace
