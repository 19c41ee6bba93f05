// The note that lets a run read the local refs from its own file: it holds while git's ref files
// stand as noted, and any change git or anyone makes to a ref ends it.
#include <gtest/gtest.h>

#include <functional>

#include "git/settled_refs.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using testutil::q;
namespace fs = std::filesystem;

// args goes into the command line as it is: callers quote their own paths, and can chain a second
// command with &&.
std::string git(const fs::path& repo, const std::string& args) {
    return testutil::sh(q(gittest::real_git()) + " -C " + q(repo.string()) + " " + args);
}

// A bare clone with every ref packed, the state in which a note can be taken. dir stands before
// repo and listing because their initial values are built from it, and two commits are needed for
// HEAD~1 to exist.
struct Repo {
    testutil::TempDir dir;
    fs::path repo = dir / "local.git", listing = dir / "listing";
    Repo() {
        gittest::make_repo_with_commits(dir / "work", {"one", "two"});
        git(dir.path(), "clone -q --bare work local.git");
        git(repo, "tag v1 HEAD~1");
        git(repo, "pack-refs --all");
        testutil::write_file(listing, "what the caller listed\n");
    }
};

TEST(SettledRefs, HoldsUntilARefOrTheListingChanges) {
    const std::vector<std::pair<std::string, std::function<void(Repo&)>>> changes = {
        {"a ref moved (a loose ref)", [](Repo& r) { git(r.repo, "update-ref refs/heads/master HEAD~1"); }},
        {"a ref moved and packed", [](Repo& r) { git(r.repo, "update-ref refs/tags/v1 HEAD && git -C " + q(r.repo.string()) + " pack-refs --all"); }},
        {"a packed ref deleted", [](Repo& r) { git(r.repo, "update-ref -d refs/tags/v1"); }},
        {"a ref added", [](Repo& r) { git(r.repo, "branch -q new"); }},
        {"the listing rewritten", [](Repo& r) { testutil::write_file(r.listing, "something else\n"); }},
        {"the listing gone", [](Repo& r) { fs::remove(r.listing); }},
    };
    for (const auto& [what, change] : changes) {
        // Each change gets a fresh repository, since the one before has already ended its note.
        Repo r;
        EXPECT_FALSE(refs_known_settled(r.repo, r.listing)) << "no note yet";
        note_refs_settled(r.repo, r.listing);
        EXPECT_TRUE(refs_known_settled(r.repo, r.listing));
        git(r.repo, "pack-refs --all");  // packing what is packed already moves nothing
        EXPECT_TRUE(refs_known_settled(r.repo, r.listing));
        change(r);
        EXPECT_FALSE(refs_known_settled(r.repo, r.listing)) << what;
    }
}

TEST(SettledRefs, NothingIsNotedWhileALooseRefStands) {
    Repo r;
    git(r.repo, "branch -q loose");
    note_refs_settled(r.repo, r.listing);
    // Packing only after the call removes the loose ref before the check. The false below
    // therefore comes from the note that was never taken, not from a loose ref seen now.
    git(r.repo, "pack-refs --all");
    EXPECT_FALSE(refs_known_settled(r.repo, r.listing));
}

}  // namespace
