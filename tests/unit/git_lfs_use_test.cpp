/*
 * Checks how a repository is judged to use Git LFS, first on attributes text alone, then on real
 * commits. The second test changes .gitattributes in steps on two branches and passes different
 * sets of refs, so the answer depends on the tips given.
 */
#include "git/git_lfs_use.h"

#include <gtest/gtest.h>

#include "git/git_bundle.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using testutil::q;

TEST(GitLfsUse, OnlyAnAssignedLfsFilterCounts) {
    struct Case {
        std::string text;
        bool lfs;
    };
    // The first field of a line is its pattern and the attributes follow, parted by blanks or
    // tabs. The value has to match as a whole, so "lfsx" does not count.
    const std::vector<Case> cases = {
        {"*.bin filter=lfs diff=lfs merge=lfs -text\n", true},
        {"*.txt text\n\t*.psd\tfilter=lfs\n", true},
        {"# *.bin filter=lfs diff=lfs merge=lfs -text\n", false},
        {"*.bin filter=lfsx\n", false},
        {"filter=lfs\n", false},  // a pattern, not an attribute
        {"*.bin -filter=lfs\n*.dat diff=lfs\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(assigns_lfs_filter(c.text), c.lfs) << c.text;
}

TEST(GitLfsUse, AnyTipsAttributesFileDecides) {
    testutil::TempDir tmp;
    const auto repo = tmp / "repo";
    gittest::make_repo_with_commits(repo, {"one"});
    const std::string git = q(gittest::real_git()) + " -C " + q(repo.string()) + " ";
    EXPECT_FALSE(git_tips_use_lfs(repo, git_get_refs(repo)));

    testutil::write_file(repo / ".gitattributes", "*.txt text\n");
    // An annotated tag names a tag object, so this tip has to be followed to its commit before the
    // file can be read.
    testutil::sh(git + "add .gitattributes && " + git + "commit -qm attrs && " + git + "tag -a v1 -m v1");
    EXPECT_FALSE(git_tips_use_lfs(repo, git_get_refs(repo)));

    testutil::sh(git + "checkout -qb media");
    testutil::write_file(repo / ".gitattributes", "*.txt text\n*.bin filter=lfs diff=lfs merge=lfs -text\n");
    // Back on main, the working folder holds the file without the LFS line, so a true answer has
    // to come from the media commit.
    testutil::sh(git + "commit -qam lfs && " + git + "checkout -q main");
    const RefMap refs = git_get_refs(repo);
    EXPECT_TRUE(git_tips_use_lfs(repo, refs));
    RefMap without_media;
    for (const auto& entry : refs)
        if (entry.first != "refs/heads/media") without_media.push_back(entry);
    EXPECT_FALSE(git_tips_use_lfs(repo, without_media));
    EXPECT_FALSE(git_tips_use_lfs(repo, {}));
}

}  // namespace
