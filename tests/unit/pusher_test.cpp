/*
 * Runs Pusher against real git repositories in a temporary folder. PushWorld plays the fetch side:
 * it commits to a work repository, writes bundles into the shared folder and records them in
 * manifest.json. A Pusher run then takes those bundles through a local bare repository to the
 * closed remote. Tests judge a run by its results, its log lines, the remote's refs and the
 * manifest record it leaves. The order of calls matters, because fetched() and ref_ids() describe
 * the work repository at the moment they are called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "log/logging.h"
#include "log_capture.h"
#include "pipeline/pusher.h"
#include "test_util.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tidelane::Pusher;
using tidelane::RepoResult;
using testutil::q;
using testutil::read_file;
using testutil::sh;
using testutil::TempDir;
using testutil::write_file;

namespace {

// What the program logs, one "level|message" line per record.
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l|%v") {}
};

// git lists refs sorted by name, one "refs/heads/main <id>" line each, so two repositories with
// the same branches and tags give equal text. A repository without refs gives an empty string.
std::string refs_of(const fs::path& repo) {
    return sh("git -C " + q(repo.string()) +
              " for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags");
}

// An upstream work repository, the shared and VDI folders, and a bare closed-network remote.
struct PushWorld {
    // Declared first because the paths below are built from it.
    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path shared = tmp / "shared";
    fs::path closed = tmp / "closed.git";
    fs::path bundles = tmp / "shared" / "bundles" / "core";
    fs::path local = tmp / "vdi" / "core.git";
    int commits = 0;
    // One moment, an hour back, serves the whole test, so set_mtime(a, 10) and set_mtime(b, 10)
    // give exactly equal times and small offsets stay in the past.
    fs::file_time_type epoch = fs::file_time_type::clock::now() - std::chrono::hours(1);

    // Creates just the two repositories. The shared folder appears when a bundle or record is
    // written, and the local repository is left for Pusher to create.
    PushWorld() {
        sh("git init -q -b main " + q(work.string()) + " && git init -q --bare " + q(closed.string()));
    }

    ordered_json config() const {
        ordered_json repo = {{"name", "core"}, {"remote_url", closed.string()}};
        return {{"shared_folder", shared.string()},
                {"mirror_folder", (tmp / "vdi").string()},
                {"repos", ordered_json::array({repo})}};
    }

    // The text goes to the shell as it is, so callers quote their own arguments and may chain with
    // &&. A chained git command needs its own -C, since the first one does not carry over.
    std::string git(const std::string& args) const { return sh("git -C " + q(work.string()) + " " + args); }

    void commit(const std::string& branch = "main") {
        // -B creates the branch or moves it to the current HEAD. Committing to "main" while on
        // "feature" therefore puts main on top of feature's last commit and does not continue the
        // old main.
        git("checkout -q -B " + q(branch));
        // The counter makes every content different; git would refuse a commit that changes
        // nothing.
        write_file(work / "file.txt", "change " + std::to_string(++commits) + "\n");
        git("add file.txt && git -C " + q(work.string()) + " commit -q -m " + q("c" + std::to_string(commits)));
    }

    // A bundle of every ref of the work repository, without what the given commits reach.
    fs::path bundle(const std::string& name, const std::vector<std::string>& exclude = {}) const {
        std::string args = "bundle create -q " + q((bundles / name).string()) + " --all";
        // Each ^id leaves out what that commit reaches and turns the bundle into an incremental
        // one. A repository that lacks the commits it builds on cannot verify or fetch it.
        for (const auto& id : exclude) args += " ^" + id;
        fs::create_directories(bundles);
        git(args);
        return bundles / name;
    }

    std::string head(const std::string& rev = "main") const {
        // rev-parse ends its output with a newline, which must go before the id is compared or
        // used in a command.
        std::string id = git("rev-parse " + q(rev));
        return id.substr(0, id.find('\n'));
    }

    // The object id of every ref, as the fetch side records them to exclude next time.
    std::vector<std::string> ref_ids() const {
        std::istringstream in(git("for-each-ref --format='%(objectname)'"));
        std::vector<std::string> ids;
        for (std::string id; std::getline(in, id);) ids.push_back(id);
        return ids;
    }

    // Every ref of the work repository as the fetch side records them.
    ordered_json recorded_refs() const {
        std::istringstream in(git("for-each-ref --format='%(refname) %(objectname)'"));
        ordered_json refs = ordered_json::object();
        for (std::string name, id; in >> name >> id;) refs[name] = id;
        return refs;
    }

    // A record the fetch side leaves after writing `last`: every current ref, not pushed yet.
    ordered_json fetched(const std::string& last) const {
        // The refs are read now, so call this after the commits and tags the record should cover.
        // If a later bundle is missing or damaged, these ids are what the run finds lacking.
        return {{"last_bundle_file", last}, {"last_bundle_type", "incremental"}, {"refs", recorded_refs()},
                {"pushed", false}};
    }

    // The checksum file the fetch side writes beside a bundle.
    void checksum(const std::string& name) const {
        // Running inside the folder makes sha256sum write the bare file name and not a path. The
        // sum covers the bytes as they are now, so tests that spoil a bundle call this first.
        sh("cd " + q(bundles.string()) + " && sha256sum " + q(name) + " > " + q(name + ".sha256"));
    }

    void record(const ordered_json& state) const {
        // Replaces the whole manifest, including what an earlier run wrote, so a repository
        // already marked as pushed becomes pending again.
        write_file(shared / "manifest.json",
                   ordered_json{{"version", 1}, {"repos", {{"core", state}}}}.dump(2));
    }

    ordered_json manifest_record() const {
        return ordered_json::parse(read_file(shared / "manifest.json"))["repos"]["core"];
    }

    // Makes a file's modification time `seconds` after the world's fixed moment.
    void set_mtime(const fs::path& path, int seconds) const {
        fs::last_write_time(path, epoch + std::chrono::seconds(seconds));
    }

    // git runs pre-receive once for each push that reaches the remote, and a non-zero exit refuses
    // every ref in it. Without execute permission git would skip the hook.
    void add_pre_receive_hook(const std::string& body) const {
        const fs::path hook = closed / "hooks" / "pre-receive";
        write_file(hook, "#!/bin/sh\n" + body + "\n");
        fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    }
};

// Refs kept one file each; a repository whose refs are packed has none.
int loose_refs(const fs::path& repo) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(repo / "refs")) count += entry.is_regular_file();
    return count;
}

// Unlike fetched(), this names a bundle but lists no refs, so the record holds no commits to
// compare the result with.
ordered_json pending(const std::string& last) {
    return {{"last_bundle_file", last}, {"last_bundle_type", "full"}, {"pushed", false}};
}

}  // namespace

TEST(Pusher, FirstPushCarriesTheFullBundleAndTheNextRunFindsNothing) {
    PushWorld w;
    w.commit();
    w.git("tag v1");
    // The new branch starts at main's commit, so this single bundle carries two branches and a
    // tag.
    w.commit("feature");
    w.bundle("core_20240101_000000.bundle");
    w.record(pending("core_20240101_000000.bundle"));

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "ok") << log.text();
    EXPECT_EQ(results[0].bundles_processed, 1);
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(sh("git -C " + q(w.local.string()) + " config --get-all remote.origin.url"),
              w.closed.string() + "\n");
    const auto record = w.manifest_record();
    EXPECT_EQ(record["pushed"], true);
    EXPECT_TRUE(record["error"].is_null());
    EXPECT_TRUE(record["push_time"].is_string());
    EXPECT_EQ(log.count("info|[core] 로컬 bare repo 초기화"), 1);
    // Later fetches, listings and pushes need not read one file per ref.
    EXPECT_EQ(loose_refs(w.local), 0);
    EXPECT_EQ(log.count("info|[core] Push 완료 (1개 번들 처리)"), 1);
    EXPECT_EQ(log.count("info|=== Push 완료 (1/1 성공) ==="), 1);

    const std::string manifest_before = read_file(w.shared / "manifest.json");
    const std::string backup_before = read_file(w.shared / "manifest.json.bak");
    LogCapture again;
    // The manifest still names the bundle but is now marked as pushed, so nothing is selected. The
    // comparisons below show that an idle run rewrites neither the manifest nor its backup.
    const auto second = Pusher(w.config()).run();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, "ok");
    EXPECT_EQ(second[0].bundles_processed, 0);
    EXPECT_EQ(again.count("info|[core] 처리할 번들이 없습니다"), 1);
    EXPECT_EQ(read_file(w.shared / "manifest.json"), manifest_before);
    EXPECT_EQ(read_file(w.shared / "manifest.json.bak"), backup_before);
}

// Both bundles are full, so each applies on its own in either order. They differ in where main
// points: core_1 holds the first commit and core_2 the second.
TEST(Pusher, ProcessesBundlesOldestFirstAndTiesInNameOrder) {
    PushWorld w;
    w.commit();
    const std::string first = w.head();
    const auto late = w.bundle("core_1.bundle");  // first by name, last by modification time
    w.commit();
    const std::string second = w.head();
    const auto early = w.bundle("core_2.bundle");
    w.set_mtime(late, 20);
    w.set_mtime(early, 10);

    {
        LogCapture log;
        const auto results = Pusher(w.config()).run();  // no record: every candidate
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].bundles_processed, 2) << log.text();
        const auto text = log.text();
        EXPECT_LT(text.find("번들 처리: core_2.bundle"), text.find("번들 처리: core_1.bundle"));
        // The bundle processed last decides where the branch ends up.
        EXPECT_EQ(refs_of(w.closed), "refs/heads/main " + first + "\n");
        EXPECT_FALSE(fs::exists(w.shared / "manifest.json"));  // no record is ever made here
    }

    // Both files now have offset 10, so the name decides: core_1 goes first, core_2 last, and main
    // ends at the second commit.
    w.set_mtime(late, 10);
    LogCapture log;
    Pusher(w.config()).run();
    const auto text = log.text();
    EXPECT_LT(text.find("번들 처리: core_1.bundle"), text.find("번들 처리: core_2.bundle"));
    EXPECT_EQ(refs_of(w.closed), "refs/heads/main " + second + "\n");
}

TEST(Pusher, ARecordIsPushedOnlyWhenEveryRecordedRefHasArrived) {
    // Fetch and push; then main and a tag move (core_2), then feature (core_3), with no push
    // between: core_3 verifies on its own, but main and v3 only travel in core_2.
    PushWorld w;
    w.commit();
    w.commit("feature");
    w.set_mtime(w.bundle("core_1.bundle"), 10);
    // Ids taken right after a bundle are what the next one leaves out, as a fetch that remembers
    // its last state would do.
    auto recorded = w.ref_ids();
    w.record(w.fetched("core_1.bundle"));
    ASSERT_EQ(Pusher(w.config()).run()[0].status, "ok");
    w.commit("main");
    w.git("tag v3");
    w.set_mtime(w.bundle("core_2.bundle", recorded), 20);
    recorded = w.ref_ids();
    // Needed because commit() moves the branch to the current HEAD: without it feature would
    // restart from main's tip and core_3 would need core_2. From its own tip it needs a commit
    // that core_1 has already delivered.
    w.git("checkout -q feature");
    w.commit("feature");
    w.set_mtime(w.bundle("core_3.bundle", recorded), 30);
    w.record(w.fetched("core_3.bundle"));

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "ok") << log.text();
    // The two are core_1 and core_2, everything in the folder beside the bundle the record names.
    EXPECT_EQ(log.count("warning|[core] 기록된 ref가 아직 없어 나머지 번들도 처리합니다 (2개)"), 1) << log.text();
    EXPECT_EQ(log.occurrences("번들 처리: core_3.bundle"), 1);
    // core_2, applied after core_3, took feature back; the record's commit is set again.
    EXPECT_EQ(log.count("info|[core] 기록된 커밋으로 ref를 맞춥니다: refs/heads/feature"), 1);
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
}

TEST(Pusher, AManifestAheadOfItsBundleStaysPendingUntilTheBundleArrives) {
    PushWorld w;
    w.commit();
    w.set_mtime(w.bundle("core_1.bundle"), 10);
    w.record(w.fetched("core_1.bundle"));
    ASSERT_EQ(Pusher(w.config()).run()[0].status, "ok");
    const auto recorded = w.ref_ids();
    w.commit();
    const fs::path late = w.bundle("core_2.bundle", recorded);
    const fs::path held_back = w.tmp / "core_2.bundle";
    // The record written next names a bundle that is not in the folder, as when the manifest is
    // copied across before the bundle.
    fs::rename(late, held_back);
    w.record(w.fetched("core_2.bundle"));

    // The second round shows that failing changes nothing: the record stays pending and the same
    // error comes back.
    for (int run = 0; run < 2; ++run) {
        LogCapture log;
        const auto results = Pusher(w.config()).run();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, "error") << log.text();
        EXPECT_EQ(results[0].error, "기록된 ref가 로컬 저장소에 없습니다: refs/heads/main (뒤처짐); "
                                    "적용하지 못한 번들: core_2.bundle (not found)");
        EXPECT_EQ(w.manifest_record()["pushed"], false);
        EXPECT_EQ(w.manifest_record()["error"], *results[0].error);
    }

    fs::rename(held_back, late);
    LogCapture log;
    const auto results = Pusher(w.config()).run();
    EXPECT_EQ(results[0].status, "ok") << log.text();
    // Just core_2 is applied; core_1 was pushed before and is not taken again.
    EXPECT_EQ(results[0].bundles_processed, 1);
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
    EXPECT_TRUE(w.manifest_record()["error"].is_null());
}

TEST(Pusher, ABundleThatDoesNotMatchItsChecksumIsRefusedBeforeGitSeesIt) {
    struct Case {
        const char* what;
        // Changes the bundle in place after its checksum and record are written, so both still
        // describe the good bytes.
        std::function<void(PushWorld&, const fs::path&)> spoil;
    };
    const std::vector<Case> cases = {
        {"cut to two thirds", [](PushWorld&, const fs::path& b) { fs::resize_file(b, fs::file_size(b) * 2 / 3); }},
        {"one byte flipped",
         [](PushWorld&, const fs::path& b) {
             std::string bytes = read_file(b);
             // Flips the lowest bit of the middle byte. The size stays the same, so a check of the
             // length alone would miss it.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
             write_file(b, bytes);
         }},
        {"another valid bundle under its name",
         [](PushWorld& w, const fs::path& b) {
             // An orphan branch shares no history with the rest. The resulting bundle is well
             // formed and git would accept it, so the checksum is the one thing that tells it
             // apart.
             w.git("checkout -q --orphan foreign && git -C " + q(w.work.string()) + " commit -q --allow-empty -m x");
             w.git("bundle create -q " + q(b.string()) + " foreign");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PushWorld w;
        w.commit();
        w.git("tag v1");
        const fs::path bundle = w.bundle("core_1.bundle");
        w.checksum("core_1.bundle");
        w.record(w.fetched("core_1.bundle"));
        c.spoil(w, bundle);

        LogCapture log;
        const auto results = Pusher(w.config()).run();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, "error");
        ASSERT_TRUE(results[0].error);
        EXPECT_NE(results[0].error->find("core_1.bundle (bundle damaged or incomplete)"), std::string::npos)
            << *results[0].error;
        EXPECT_EQ(log.count("error|[core] 번들이 손상되었거나 불완전합니다 (bundle damaged or incomplete): core_1.bundle"), 1);
        // Neither the verify nor the fetch message may appear, which places the refusal before the
        // first git step on the bundle. The remote then stays without refs.
        EXPECT_FALSE(log.has("번들 검증: ")) << log.text();
        EXPECT_FALSE(log.has("번들에서 fetch"));
        EXPECT_EQ(refs_of(w.closed), "");
        EXPECT_EQ(w.manifest_record()["pushed"], false);
    }
}

TEST(Pusher, GitIsGivenOnlyAPrivateCopyOfTheCheckedBytes) {
    PushWorld w;
    w.commit();
    const fs::path bundle = w.bundle("core_1.bundle");
    w.checksum("core_1.bundle");
    w.record(w.fetched("core_1.bundle"));
    // The copy lies under the mirror folder, in a work folder of its own for the repository, and
    // keeps the bundle's name.
    const fs::path copy = fs::absolute(w.tmp / "vdi" / ".tidelane-work" / "core" / "core_1.bundle");
    LogCapture log;
    EXPECT_EQ(Pusher(w.config()).run()[0].status, "ok") << log.text();
    EXPECT_TRUE(log.has("번들 검증: " + copy.lexically_normal().string())) << log.text();
    EXPECT_TRUE(log.has("번들에서 fetch: " + copy.lexically_normal().string())) << log.text();
    // The path in the shared folder must not show up in the log at all. A file replaced there
    // after the check could then not reach git.
    EXPECT_FALSE(log.has(fs::absolute(bundle).lexically_normal().string())) << log.text();
    // The copy is removed once the run is over, while its folder stays.
    EXPECT_TRUE(fs::is_empty(copy.parent_path()));
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
}

TEST(Pusher, ABundleWithoutChecksumIsTakenWithOneWarning) {
    PushWorld w;
    w.commit();
    w.bundle("core_1.bundle");
    w.record(w.fetched("core_1.bundle"));
    LogCapture log;
    EXPECT_EQ(Pusher(w.config()).run()[0].status, "ok") << log.text();
    EXPECT_EQ(log.count("warning|[core] 체크섬 파일이 없어 확인하지 않고 처리합니다: core_1.bundle"), 1);

    // With its checksum there is no warning.
    w.commit();
    const auto recorded = w.ref_ids();
    // A full bundle again, so the one difference from the first run is the checksum file.
    w.bundle("core_2.bundle");
    w.checksum("core_2.bundle");
    w.record(w.fetched("core_2.bundle"));
    LogCapture checked;
    EXPECT_EQ(Pusher(w.config()).run()[0].status, "ok") << checked.text();
    EXPECT_FALSE(checked.has("체크섬 파일이 없어"));
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
}

TEST(Pusher, WhatArrivedIsPushedWhileTheRestStaysPending) {
    PushWorld w;
    w.commit();
    const auto good = w.bundle("core_1.bundle");
    const std::string first = w.head();
    w.commit();
    // The first line looks like a bundle header but the rest is no bundle. The second commit
    // therefore never arrives, while the record made below already expects it on main.
    write_file(w.bundles / "core_2.bundle", "# v2 git bundle\nthis is no bundle\n");
    w.set_mtime(good, 10);
    w.set_mtime(w.bundles / "core_2.bundle", 20);
    w.record(w.fetched("core_2.bundle"));

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "error");
    const std::string error = "기록된 ref가 로컬 저장소에 없습니다: refs/heads/main (뒤처짐); "
                              "적용하지 못한 번들: core_2.bundle (검증 실패)";
    EXPECT_EQ(results[0].error, error);
    // A failed repository reports no count, although core_1 was applied and pushed.
    EXPECT_FALSE(results[0].bundles_processed);
    // Each bundle is tried once, the damaged one too.
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패, 건너뜀: core_2.bundle"), 1);
    EXPECT_EQ(log.count("info|[core] 번들 처리: core_1.bundle"), 1);
    EXPECT_EQ(log.count("error|repo 'core' push 실패: " + error), 1);
    EXPECT_EQ(refs_of(w.closed), "refs/heads/main " + first + "\n");
    const auto record = w.manifest_record();
    EXPECT_EQ(record["pushed"], false);
    EXPECT_EQ(record["error"], error);
}

TEST(Pusher, EveryBundleRejectedIsAnErrorWithNothingPushed) {
    PushWorld w;
    write_file(w.bundles / "core_1.bundle", "garbage");
    write_file(w.bundles / "core_2.bundle", "garbage");
    // core_0 is not in the folder, so the record cannot narrow the choice and both files are
    // tried.
    w.record({{"last_bundle_file", "core_0.bundle"}, {"pushed", false}});  // gone: every candidate

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "번들 적용 실패: core_1.bundle (검증 실패), core_2.bundle (검증 실패)");
    EXPECT_EQ(refs_of(w.closed), "");
    EXPECT_FALSE(log.has("Push all"));
    EXPECT_EQ(w.manifest_record()["pushed"], false);
}

TEST(Pusher, MissedCyclesAreCaughtUpInOneRun) {
    PushWorld w;
    // A damaged leftover older than every cycle: tried too, but nobody asked for it.
    write_file(w.bundles / "core_0.bundle", "garbage");
    w.set_mtime(w.bundles / "core_0.bundle", 0);
    std::vector<std::string> recorded;
    const std::vector<std::string> names = {"core_1.bundle", "core_2.bundle", "core_3.bundle"};
    for (int cycle = 0; cycle < 3; ++cycle) {
        // In the third cycle main is moved onto topic's commit, because commit() starts from the
        // current HEAD. That is why core_3 needs core_2, which in turn needs core_1.
        w.commit(cycle == 1 ? "topic" : "main");
        if (cycle == 2) w.git("tag -a v3 -m v3");
        // The list is empty in the first cycle, so core_1 is full and the others are incremental.
        // The offsets are 10, 20 and 30, behind the leftover at 0.
        w.set_mtime(w.bundle(names[cycle], recorded), 10 + cycle * 10);
        recorded = w.ref_ids();
    }
    w.record(w.fetched("core_3.bundle"));  // three fetches, no push in between

    // core_3 builds on core_2, which the local repository lacks: every bundle goes, oldest
    // first, and each is tried once.
    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "ok") << log.text();
    // Four bundles are tried and three count. The damaged core_0 does not fail the run, because
    // every recorded ref arrives without it.
    EXPECT_EQ(results[0].bundles_processed, 3);
    EXPECT_EQ(log.count("warning|[core] core_3.bundle에 필요한 커밋이 없어 모든 번들을 처리합니다 (4개)"), 1);
    for (const char* name : {"core_0.bundle", "core_1.bundle", "core_2.bundle", "core_3.bundle"})
        EXPECT_EQ(log.count(std::string("info|[core] 번들 처리: ") + name), 1) << name;
    EXPECT_FALSE(log.has("번들 검증 실패, 건너뜀: core_3.bundle"));
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
}

TEST(Pusher, ABundleThatCannotBeAppliedYetIsTakenByTheNextRun) {
    // Two pending bundles selected together (the record names neither), the newer one made
    // older by its modification time: it fails before the one it builds on is applied.
    PushWorld w;
    w.commit();
    w.set_mtime(w.bundle("core_1.bundle"), 20);
    const auto recorded = w.ref_ids();
    w.commit();
    w.set_mtime(w.bundle("core_2.bundle", recorded), 10);
    // No file has this name, so both bundles become candidates and go by time: core_2 at 10 fails
    // for want of core_1's commit, then core_1 at 20 is applied.
    auto state = w.fetched("core_9.bundle");
    w.record(state);

    LogCapture log;
    const auto first = Pusher(w.config()).run();
    EXPECT_EQ(first[0].status, "error") << log.text();
    EXPECT_EQ(first[0].error, "기록된 ref가 로컬 저장소에 없습니다: refs/heads/main (뒤처짐); "
                              "적용하지 못한 번들: core_2.bundle (검증 실패), core_9.bundle (not found)");
    EXPECT_EQ(w.manifest_record()["pushed"], false);

    // The local repository kept core_1 from the failed run, so core_2 now finds the commit it
    // builds on.
    state["last_bundle_file"] = "core_2.bundle";
    w.record(state);
    LogCapture again;
    EXPECT_EQ(Pusher(w.config()).run()[0].status, "ok") << again.text();
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
}

TEST(Pusher, AFailedPushIsTriedOnceMore) {
    PushWorld w;
    w.commit();
    w.bundle("core_1.bundle");
    w.record(pending("core_1.bundle"));
    // Refused twice: the push and its leased second go of the refused ref; the retry then passes.
    const fs::path marker = w.tmp / "rejected";
    // Each call adds a line to the marker before counting. Calls one and two see 1 and 2 lines and
    // refuse; call three sees 3, which is greater than 2, and accepts.
    w.add_pre_receive_hook("echo x >>" + q(marker.string()) + "\n[ $(wc -l <" + q(marker.string()) +
                           ") -gt 2 ] && exit 0\necho 'busy, try again' >&2\nexit 1");

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "ok") << log.text();
    EXPECT_EQ(results[0].bundles_processed, 1);
    EXPECT_EQ(log.occurrences("warning|[core] Push 재시도 (1/2): git push 실패"), 1);
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
}

TEST(Pusher, TwoFailedPushesFailTheRepositoryButNotTheRun) {
    PushWorld w;
    w.commit();
    w.bundle("core_1.bundle");
    w.record(pending("core_1.bundle"));
    w.add_pre_receive_hook("echo 'closed for maintenance' >&2\nexit 1");
    auto cfg = w.config();
    // The missing key fails this repository by itself, and the error text is just the quoted key.
    // With core refused as well, the summary reads 0 of 2.
    cfg["repos"].push_back({{"name", "other"}});  // no remote_url

    LogCapture log;
    const auto results = Pusher(cfg).run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, "error");
    ASSERT_TRUE(results[0].error);
    // The text the hook prints on its error stream must reach the result, so the reason for a
    // refusal can be read there.
    EXPECT_NE(results[0].error->find("closed for maintenance"), std::string::npos) << *results[0].error;
    EXPECT_EQ(log.occurrences("error|repo 'core' push 실패: " + *results[0].error), 1);
    EXPECT_EQ(results[1].status, "error");
    EXPECT_EQ(results[1].error, "'remote_url'");
    EXPECT_EQ(log.count("info|=== Push 완료 (0/2 성공) ==="), 1);
    EXPECT_EQ(log.occurrences("warning|[core] Push 재시도 (1/2)"), 1);
    const auto record = w.manifest_record();
    EXPECT_EQ(record["pushed"], false);
    EXPECT_EQ(record["error"], *results[0].error);
    EXPECT_EQ(refs_of(w.closed), "");
}

TEST(Pusher, DryRunOnlyCounts) {
    PushWorld w;
    w.commit();
    w.bundle("core_1.bundle");
    w.commit();
    w.bundle("core_2.bundle");
    // The named bundle does not exist, so both files in the folder count as pending.
    w.record({{"last_bundle_file", "core_0.bundle"}, {"pushed", false}});
    const std::string manifest_before = read_file(w.shared / "manifest.json");

    LogCapture log;
    // The second argument turns on the dry run. The checks below hold it to leaving the remote,
    // the manifest and its backup as they were and to creating no local repository.
    const auto results = Pusher(w.config(), true).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "dry-run");
    EXPECT_EQ(results[0].bundles_pending, 2);
    EXPECT_FALSE(results[0].bundles_processed);
    EXPECT_EQ(log.count("info|[DRY-RUN] core: 2개 번들 처리 건너뜀"), 1);
    EXPECT_FALSE(fs::exists(w.local));
    EXPECT_EQ(read_file(w.shared / "manifest.json"), manifest_before);
    EXPECT_FALSE(fs::exists(w.shared / "manifest.json.bak"));
    EXPECT_EQ(refs_of(w.closed), "");
}

TEST(Pusher, RepoFilterWithAnUnknownNameDoesNothing) {
    PushWorld w;
    LogCapture log;
    // Names are compared with case, so "Core" does not match the configured "core". The run
    // reports this in the log and returns an empty list instead of throwing.
    EXPECT_TRUE(Pusher(w.config(), false, "Core").run().empty());
    EXPECT_EQ(log.text(), "error|repo를 찾을 수 없습니다: Core\n");

    LogCapture selected;
    const auto results = Pusher(w.config(), false, "core").run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].bundles_processed, 0);
    // PushWorld did not create this folder, so a run did, even with no bundle to process.
    EXPECT_TRUE(fs::is_directory(w.bundles));
}
