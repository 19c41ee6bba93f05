/*
 * Checks how Git LFS pointer files are parsed, which endpoint and environment a remote gets for
 * LFS, and which pointers a stretch of history adds. pointer_text builds well-formed pointers; the
 * parser test spoils them in different ways, and the history test commits them to a real
 * repository. The environment test follows git's numbered GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n
 * pairs, which start at 0 and are closed off by GIT_CONFIG_COUNT.
 */
#include "git/git_lfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git/git_bundle.h"
#include "git/lfs_pointer.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;
using testutil::q;

// 63 times 'a' plus a '1' gives the 64 hex digits of a SHA-256.
const std::string kOid = std::string(63, 'a') + "1";

std::string pointer_text(const std::string& oid, std::uint64_t size) {
    return std::string(kLfsPointerVersionLine) + "\noid sha256:" + oid + "\nsize " + std::to_string(size) + "\n";
}

TEST(LfsPointer, OnlyAWellFormedPointerIsOne) {
    EXPECT_EQ(parse_lfs_pointer(pointer_text(kOid, 12345)), (LfsPointer{kOid, 12345}));
    // Keys a later version adds between the lines are allowed.
    EXPECT_EQ(parse_lfs_pointer(std::string(kLfsPointerVersionLine) + "\next-0-foo sha256:" + kOid + "\noid sha256:" +
                                kOid + "\nsize 7\n"),
              (LfsPointer{kOid, 7}));
    // The id has to be 64 lower-case hex digits, so both 63 digits and upper-case ones are
    // refused. The size has to be a plain number given once, and a line holding a key without a
    // value spoils the whole text.
    const std::vector<std::string> refused = {
        "",
        "hello\n",
        pointer_text(kOid, 1).substr(0, pointer_text(kOid, 1).size() - 1),  // no final line end
        pointer_text(std::string(63, 'a'), 1),
        pointer_text(std::string(64, 'A'), 1),
        std::string(kLfsPointerVersionLine) + "\noid sha256:" + kOid + "\n",
        std::string(kLfsPointerVersionLine) + "\noid sha256:" + kOid + "\nsize -1\n",
        std::string(kLfsPointerVersionLine) + "\noid sha256:" + kOid + "\nsize 1x\n",
        std::string(kLfsPointerVersionLine) + "\noid sha256:" + kOid + "\nsize 1\nsize 2\n",
        std::string(kLfsPointerVersionLine) + "\noid sha256:" + kOid + "\nsize 1\nbinary\n",
        "version https://example.com/v1\noid sha256:" + kOid + "\nsize 1\n",
        pointer_text(kOid, 1) + std::string(1100, 'x') + "\n",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_lfs_pointer(text)) << text;
}

TEST(GitLfs, EndpointAndEnvironmentPinTheRemotesOwn) {
    // This URL lacks the ".git" ending, so it is put in before "/info/lfs". The next one already
    // has it, along with a trailing slash, and neither may be doubled.
    EXPECT_EQ(lfs_endpoint("https://dev.azure.com/org/p/_git/repo"), "https://dev.azure.com/org/p/_git/repo.git/info/lfs");
    EXPECT_EQ(lfs_endpoint("http://127.0.0.1:8080/up.git/"), "http://127.0.0.1:8080/up.git/info/lfs");
    // A plain path or a file URL has no HTTP endpoint, so the result is empty.
    EXPECT_FALSE(lfs_endpoint("/srv/git/up.git"));
    EXPECT_FALSE(lfs_endpoint("file:///srv/git/up.git"));

    GitRemote remote("https://dev.azure.com/org/p/_git/repo");
    // Index 0 is already taken by the remote's own pair, so the added pairs have to start at 1.
    remote.env = {{"GIT_CONFIG_COUNT", "1"},
                  {"GIT_CONFIG_KEY_0", "http.https://dev.azure.com/org/p/_git/repo.extraHeader"},
                  {"GIT_CONFIG_VALUE_0", "Authorization: Basic c2VjcmV0Og=="}};
    const auto env = lfs_environment(remote);
    const auto has = [&](const std::string& key, const std::string& value) {
        return std::find(env.begin(), env.end(), std::make_pair(key, value)) != env.end();
    };
    EXPECT_TRUE(has("GIT_CONFIG_KEY_0", "http.https://dev.azure.com/org/p/_git/repo.extraHeader"));
    EXPECT_TRUE(has("GIT_CONFIG_KEY_1", "lfs.url"));
    EXPECT_TRUE(has("GIT_CONFIG_VALUE_1", "https://dev.azure.com/org/p/_git/repo.git/info/lfs"));
    // "…/repo" does not cover "…/repo.git/…" for git: the token is given for the endpoint too.
    EXPECT_TRUE(has("GIT_CONFIG_KEY_2", "http.https://dev.azure.com/org/p/_git/repo.git/info/lfs.extraHeader"));
    EXPECT_TRUE(has("GIT_CONFIG_VALUE_2", "Authorization: Basic c2VjcmV0Og=="));
    // One pair from the remote and four added ones make 5. Git reads just the indexes below the
    // count, so leaving it at 1 would hide all the added pairs.
    EXPECT_TRUE(has("GIT_CONFIG_COUNT", "5"));
    // The remote's count has to be replaced rather than joined by a second one, or the two would
    // contradict each other.
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const auto& e) { return e.first == "GIT_CONFIG_COUNT"; }), 1);

    // Without a token nothing carries one; a remote ending in ".git" needs no second header.
    const auto plain = lfs_environment(GitRemote("http://127.0.0.1:1/up.git"));
    EXPECT_EQ(plain.back(), std::make_pair(std::string("GIT_CONFIG_COUNT"), std::string("3")));
    for (const auto& [key, value] : plain) EXPECT_EQ(value.find("Authorization"), std::string::npos);
}

TEST(GitLfs, PointersOfTheNewHistoryOnly) {
    testutil::TempDir tmp;
    const auto repo = tmp / "repo";
    gittest::make_repo_with_commits(repo, {"one"});
    const std::string git = q(gittest::real_git()) + " -C " + q(repo.string()) + " ";
    const std::string old_oid = std::string(64, 'b'), new_oid = std::string(64, 'c'), side_oid = std::string(64, 'd');
    testutil::write_file(repo / "old.bin", pointer_text(old_oid, 10));
    // It opens with the version line but has no id or size, so matching on the first line alone
    // would wrongly pick it up.
    testutil::write_file(repo / "look-alike.txt", std::string(kLfsPointerVersionLine) + "\nnot a pointer\n");
    testutil::sh(git + "add . && " + git + "commit -qm old");
    // The commit that marks what has been carried before; everything committed from here on is
    // new.
    const std::string carried = gittest::rev_parse(repo, "HEAD");
    testutil::write_file(repo / "new.bin", pointer_text(new_oid, 20));
    // The same content as new.bin is the same blob to git, so new_oid is expected once, not twice.
    testutil::write_file(repo / "copy.bin", pointer_text(new_oid, 20));
    // A pointer followed by 2,001 further bytes is an ordinary file, so side_oid must be absent
    // from the results.
    testutil::write_file(repo / "large.bin", pointer_text(side_oid, 30) + std::string(2000, 'z') + "\n");
    testutil::sh(git + "add . && " + git + "commit -qm new");
    const std::string tip = gittest::rev_parse(repo, "HEAD");

    const auto oids = [](const std::vector<LfsPointer>& pointers) {
        std::vector<std::string> out;
        for (const auto& p : pointers) out.push_back(p.oid);
        std::sort(out.begin(), out.end());
        return out;
    };
    // With nothing carried, the whole history up to the tip is searched and the older commit's
    // pointer counts too.
    EXPECT_EQ(oids(git_lfs_pointers(repo, {tip}, {})), (std::vector<std::string>{old_oid, new_oid}));
    EXPECT_EQ(oids(git_lfs_pointers(repo, {tip}, {carried})), (std::vector<std::string>{new_oid}));
    // A carried id the repository never had (a rewritten history) counts as nothing carried there.
    EXPECT_EQ(oids(git_lfs_pointers(repo, {tip}, {carried, std::string(40, 'e')})), (std::vector<std::string>{new_oid}));
    EXPECT_TRUE(git_lfs_pointers(repo, {tip}, {tip}).empty());
}

}  // namespace
