/*
 * Runs Fetcher against real git repositories behind a local server that asks for a token, and
 * judges each run by its results, its log and what it leaves on disk. A change goes from a working
 * copy to the server's bare repository by publish, and from there through fetch into the mirror,
 * the bundle folder and the manifest. Runs within a test share only those folders and the
 * environment, so a second fetch shows what the first one recorded. The server is shared by the
 * suite, and each test keeps to its own folder below the served one.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "auth_git_server.h"
#include "errors.h"
#include "git/git_bundle.h"
#include "git_test_support.h"
#include "log/logging.h"
#include "log_capture.h"
#include "pipeline/fetcher.h"
#include "test_util.h"
#include "transfer/ref_state.h"
#include "util/local_clock.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testutil::q;
using testutil::read_file;
using testutil::sh;
using testutil::TempDir;
using tidelane::Fetcher;
using tidelane::RepoResult;

namespace {

// The server accepts this value, and the tests search logs, manifest and mirror for it, so it must
// not be a text that could turn up there by chance.
constexpr const char* kToken = "tok-Secret-7f3a9c";
constexpr const char* kTokenVar = "TIDELANE_FETCH_TEST_TOKEN";

// Log lines of every module, as "level logger: message".
struct LogCapture : testutil::LogCapture {
    LogCapture() : testutil::LogCapture("%l %n: %v") {}
};

// Error output is joined to the returned text, so callers that parse the result count on git
// printing nothing but the answer.
std::string git(const fs::path& repo, const std::string& args) {
    return sh("git -C " + q(repo.string()) + " " + args + " 2>&1");
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A bundle's header: prerequisite ids and ref name -> id.
struct BundleHeader {
    std::set<std::string> prerequisites;
    std::map<std::string, std::string> refs;
};

// Reads the text part of a version 2 bundle, which comes before the pack data. A line "-<id>
// <subject>" is a prerequisite, a commit the receiver must already have; any other line is "<id>
// <ref>". A wrong first line is reported but does not stop the reading.
BundleHeader read_header(const fs::path& bundle) {
    std::istringstream in(read_file(bundle));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "# v2 git bundle");
    BundleHeader header;
    // The header ends at the first empty line; what follows is binary.
    while (std::getline(in, line) && !line.empty()) {
        if (line[0] == '-') {
            // Skips the minus sign and takes the 40 hex digits of a SHA-1 id, which drops the
            // commit subject after it.
            header.prerequisites.insert(line.substr(1, 40));
        } else {
            const auto blank = line.find(' ');
            header.refs[line.substr(blank + 1)] = line.substr(0, blank);
        }
    }
    return header;
}

// Joins the contents of all regular files, at every depth, for a search in one go. The iterator
// throws if the folder does not exist, so callers check first where that can happen.
std::string all_text_below(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) text += read_file(entry.path());
    return text;
}

// A folder that does not exist gives an empty list, the same as an empty one. The names are sorted
// because directory_iterator promises no order, and the tests compare whole lists.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The fixture gives each test its own shared folder, mirror folder, working copies and log capture
// under tmp_, and removes the test's part of the served folder afterwards. Only served_ and
// server_ outlive a single test.
class FetcherTest : public ::testing::Test {
protected:
    // One server for the suite, started by the first test that needs it (starting one is slow);
    // each test serves from its own folder.
    static void SetUpTestSuite() { served_ = new TempDir; }
    static void TearDownTestSuite() {
        // The server goes before the folder it serves from. When no test asked for a URL, server_
        // is null and the delete does nothing.
        delete server_;
        delete served_;
    }
    void SetUp() override {
        // Set anew for each test, since some tests put a wrong token into the variable.
        setenv(kTokenVar, kToken, 1);
        // Only the last part of the temporary folder's name is kept. It tells the tests apart
        // below the served folder, so two of them can both have an "alpha".
        remote_dir_ = fs::path(tmp_.path().filename());
        fs::create_directories(remote_root());
    }
    void TearDown() override {
        fs::remove_all(remote_root());
        unsetenv(kTokenVar);
    }

    fs::path remote_root() const { return served_->path() / remote_dir_; }
    // The first call starts the server, which is why a test that uses offline entries alone never
    // waits for it. The method can be const because server_ is static.
    std::string url(const std::string& name) const {
        if (!server_) server_ = new testutil::AuthGitServer(served_->path(), kToken);
        return server_->url((remote_dir_ / name).string());
    }
    fs::path work(const std::string& name) const { return tmp_ / "work" / name; }
    fs::path shared() const { return tmp_ / "shared"; }
    fs::path mirror(const std::string& name) const { return tmp_ / "mirror" / (name + ".git"); }
    fs::path bundle_dir(const std::string& name) const { return shared() / "bundles" / name; }
    fs::path manifest_file() const { return shared() / "manifest.json"; }

    // An upstream repository with one commit on main; its working copy is published to the
    // server's bare repository with every change.
    void make_upstream(const std::string& name) {
        // The bare repository must exist before publish pushes into it. The branch is named
        // explicitly, so git's configured default branch plays no part, and the tests can rely on
        // main.
        fs::create_directories(work(name));
        git(work(name), "init -q -b main");
        commit(name, "first");
        git(remote_root(), "init -q --bare " + q(name + ".git"));
        publish(name);
    }
    // Replaces the content of file.txt and commits it on the current branch. The text must differ
    // from what the branch holds, or git finds nothing to commit. The server sees the commit only
    // after publish.
    std::string commit(const std::string& name, const std::string& text) {
        testutil::write_file(work(name) / "file.txt", text + "\n");
        git(work(name), "add file.txt");
        git(work(name), "commit -q -m " + q(text));
        return trim(git(work(name), "rev-parse HEAD"));
    }
    // The server's copy becomes exactly the working copy's branches and tags.
    void publish(const std::string& name) {
        // A mirror push also deletes refs on the server that the working copy lacks. The test of a
        // deleted branch depends on that, and a ref made directly on the server does not survive
        // the next publish.
        git(work(name), "push -q --mirror " + q((remote_root() / (name + ".git")).string()));
    }

    json repo_entry(const std::string& name) const { return {{"name", name}, {"url", url(name)}}; }
    // For runs that must never reach a remote.
    static json offline_entry(const std::string& name) {
        return {{"name", name}, {"url", "http://127.0.0.1:1/" + name + ".git"}};
    }

    json config(std::vector<json> repos) const {
        json cfg;
        cfg["shared_folder"] = shared().string();
        cfg["mirror_folder"] = (tmp_ / "mirror").string();
        // Set to an array first, so an empty list is still written as a list and not left null.
        cfg["repos"] = json::array();
        for (auto& r : repos) cfg["repos"].push_back(std::move(r));
        // The configuration carries the name of the variable; the token itself reaches the run
        // through the environment alone.
        cfg["pat_env_var"] = kTokenVar;
        return cfg;
    }

    // Makes a new Fetcher for each run, so nothing held in memory passes from one run to the next.
    // A test that must look into the object after the run, or that expects run() to throw, builds
    // its own.
    std::vector<RepoResult> fetch(const json& cfg, bool dry_run = false,
                                  std::optional<std::string> target = std::nullopt) {
        Fetcher fetcher(cfg, dry_run, std::move(target));
        return fetcher.run();
    }

    json manifest() const { return json::parse(read_file(manifest_file())); }
    // Reads the file at each call, so a record taken before a run keeps the old values for
    // comparison. A name without a record gives null, not an exception.
    json record(const std::string& name) const { return manifest()["repos"][name]; }

    // The refs of the server's copy, as the manifest records them.
    json upstream_refs(const std::string& name) const {
        // An annotated tag appears with the id of the tag object, not of the commit it points to.
        // The order counts as well: two ordered_json objects are equal only if their members come
        // in the same order, and for-each-ref sorts by ref name. HEAD is not listed.
        json refs = json::object();
        std::istringstream in(git(remote_root() / (name + ".git"), "for-each-ref --format='%(refname) %(objectname)'"));
        std::string line;
        while (std::getline(in, line)) refs[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        return refs;
    }

    static inline TempDir* served_ = nullptr;
    static inline testutil::AuthGitServer* server_ = nullptr;
    TempDir tmp_;
    fs::path remote_dir_;
    LogCapture log_;
};

// regex_match takes the whole name, so this pattern does not accept a fallback bundle: after the
// six digits of the time it wants the extension at once, not "_full".
const std::regex kRegularName(R"(alpha_\d{8}_\d{6}\.bundle)");
const std::regex kFallbackName(R"(alpha_\d{8}_\d{6}_full\.bundle)");

TEST_F(FetcherTest, FirstRunClonesAndWritesFullBundleThenUnchangedRunIsNoChange) {
    make_upstream("alpha");
    // An annotated tag, so that one of the refs has an id that is not a commit's.
    git(work("alpha"), "tag -a v1 -m release");
    publish("alpha");
    const json cfg = config({repo_entry("alpha")});

    const auto first = fetch(cfg);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, "ok") << first[0].error.value_or("");
    EXPECT_EQ(first[0].type, "full");
    ASSERT_TRUE(first[0].bundle);
    EXPECT_TRUE(std::regex_match(*first[0].bundle, kRegularName)) << *first[0].bundle;
    const fs::path bundle = bundle_dir("alpha") / *first[0].bundle;
    ASSERT_TRUE(fs::exists(bundle));
    EXPECT_EQ(first[0].size_mb, tidelane::bundle_size_mb(fs::file_size(bundle)));
    // A full bundle names no prerequisites, so it can be unpacked into an empty repository.
    EXPECT_TRUE(read_header(bundle).prerequisites.empty());

    const json rec = record("alpha");
    EXPECT_EQ(rec["refs"], upstream_refs("alpha"));
    EXPECT_EQ(rec["last_bundle_file"], *first[0].bundle);
    EXPECT_EQ(rec["last_bundle_type"], "full");
    EXPECT_EQ(rec["pushed"], false);
    EXPECT_TRUE(rec["error"].is_null());
    // The mirror keeps the configured URL, never the token.
    EXPECT_EQ(trim(git(mirror("alpha"), "config remote.origin.url")), url("alpha"));
    EXPECT_EQ(all_text_below(tmp_ / "mirror").find(kToken), std::string::npos);

    const std::string log = log_.text();
    EXPECT_NE(log.find("info tidelane.fetcher: === Fetch 시작 (1 repos) ==="), std::string::npos) << log;
    EXPECT_NE(log.find("info tidelane.fetcher: --- [alpha] 처리 시작 ---"), std::string::npos);
    EXPECT_NE(log.find("info tidelane.fetcher: [alpha] 최초 clone 실행"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(info tidelane\.fetcher: \[alpha\] 완료: full \(alpha_\d{8}_\d{6}\.bundle, 0\.0 MB\))")))
        << log;
    EXPECT_NE(log.find("info tidelane.fetcher: === Fetch 완료 (1/1 성공) ==="), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);

    // Kept as text to compare byte by byte later: a run that finds no change must leave the record
    // as it was, and so must the run after the mirror was removed.
    const std::string manifest_before = read_file(manifest_file());
    const auto second = fetch(cfg);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, "ok");
    EXPECT_EQ(second[0].type, "no-change");
    EXPECT_FALSE(second[0].bundle);
    EXPECT_FALSE(second[0].size_mb);
    EXPECT_EQ(read_file(manifest_file()), manifest_before);
    // The bundle is published with its checksum, in the format sha256sum checks, and so is the
    // ref state beside it: the first of the repository's transfers, every ref of upstream.
    const std::string state_file = first[0].bundle->substr(0, first[0].bundle->size() - 7) + ".refs";
    EXPECT_EQ(files_in(bundle_dir("alpha")), (std::vector<std::string>{*first[0].bundle, *first[0].bundle + ".sha256",
                                                                      state_file, state_file + ".sha256"}));
    // The command runs inside the folder because the checksum files name their file without a
    // path. With --strict a badly formed line fails the check as well.
    EXPECT_EQ(sh("cd " + q(bundle_dir("alpha").string()) + " && sha256sum -c --strict " + q(*first[0].bundle + ".sha256") +
                 " " + q(state_file + ".sha256")),
              *first[0].bundle + ": OK\n" + state_file + ": OK\n");
    const tidelane::RefState state = tidelane::parse_ref_state(read_file(bundle_dir("alpha") / state_file));
    EXPECT_EQ(state.repository, "alpha");
    // Numbers start at 1, and a state that builds on 0 needs no earlier transfer.
    EXPECT_EQ(state.sequence, 1);
    EXPECT_EQ(state.builds_on, 0);
    EXPECT_EQ(state.bundle, *first[0].bundle);
    json state_refs = json::object();
    for (const auto& [ref, id] : state.refs) state_refs[ref] = id;
    EXPECT_EQ(state_refs, upstream_refs("alpha"));
    EXPECT_NE(log_.text().find("[alpha] 변경사항 없음, 건너뜀"), std::string::npos);

    // A mirror removed while the record stayed is cloned again and compared as usual.
    fs::remove_all(mirror("alpha"));
    const auto third = fetch(cfg);
    EXPECT_EQ(third[0].type, "no-change");
    EXPECT_TRUE(fs::exists(mirror("alpha")));
    EXPECT_EQ(read_file(manifest_file()), manifest_before);
}

TEST_F(FetcherTest, NewCommitsGiveIncrementalBundleRequiringTheRecordedIds) {
    make_upstream("alpha");
    git(work("alpha"), "checkout -q -b feature");
    commit("alpha", "feature work");
    git(work("alpha"), "checkout -q main");
    publish("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);
    // Taken before the second fetch, which replaces the recorded refs with the new ones.
    const json recorded = record("alpha")["refs"];

    commit("alpha", "second on main");
    git(work("alpha"), "checkout -q feature");
    commit("alpha", "more feature work");
    git(work("alpha"), "checkout -q main");
    publish("alpha");
    const auto results = fetch(cfg);

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].type, "incremental") << results[0].error.value_or("");
    EXPECT_TRUE(std::regex_match(*results[0].bundle, kRegularName));
    const BundleHeader header = read_header(bundle_dir("alpha") / *results[0].bundle);
    std::set<std::string> recorded_ids;
    for (const auto& [name, id] : recorded.items()) recorded_ids.insert(id.get<std::string>());
    // Both branches moved on by one commit, so the commits just outside the bundle are exactly the
    // two old tips. Sets are compared, as two refs at one commit would give a single prerequisite.
    EXPECT_EQ(header.prerequisites, recorded_ids);
    json carried = json::object();
    // A bundle may list HEAD, which upstream_refs never does, so it is left out of the comparison.
    // The map hands the names over sorted, as the comparison of ordered objects needs.
    for (const auto& [name, id] : header.refs)
        if (name != "HEAD") carried[name] = id;
    EXPECT_EQ(carried, upstream_refs("alpha"));
    EXPECT_EQ(record("alpha")["last_bundle_type"], "incremental");
    EXPECT_EQ(record("alpha")["refs"], upstream_refs("alpha"));
    EXPECT_EQ(log_.text().find("증분 번들 실패"), std::string::npos);
}

// A bundle from the same second must not be replaced: it may not have been carried yet.
TEST_F(FetcherTest, BundleOfTheSameSecondIsNotReplaced) {
    make_upstream("alpha");
    const json cfg = config({repo_entry("alpha")});
    const std::string first = *fetch(cfg)[0].bundle;

    commit("alpha", "second");
    publish("alpha");
    // Bundles named after this second and the next, as a quick earlier run would leave them.
    const auto now = tidelane::util::local_now();
    // taken holds each name that may not be used again, placed only the files written here. If the
    // first real bundle was made in this same second, its name is already in taken, the insert
    // returns false and the bundle is not overwritten with the dummy text.
    std::set<std::string> taken{first}, placed;
    // Two seconds are covered because the clock may move on before the fetch chooses its name.
    // Both suffixes are occupied, so moving to the "_full" name is no way out either.
    for (int s = 0; s < 2; ++s) {
        const std::string ts =
            tidelane::util::format_local(now + s * tidelane::util::kMicrosPerSecond, "%Y%m%d_%H%M%S");
        for (const char* suffix : {".bundle", "_full.bundle"}) {
            const std::string file = "alpha_" + ts + suffix;
            if (taken.insert(file).second) {
                testutil::write_file(bundle_dir("alpha") / file, "earlier");
                placed.insert(file);
            }
        }
    }
    const auto results = fetch(cfg);
    ASSERT_TRUE(results[0].bundle) << results[0].error.value_or("");
    EXPECT_EQ(results[0].type, "incremental");
    EXPECT_EQ(taken.count(*results[0].bundle), 0u) << *results[0].bundle;
    for (const auto& file : placed) EXPECT_EQ(read_file(bundle_dir("alpha") / file), "earlier") << file;
    EXPECT_TRUE(read_header(bundle_dir("alpha") / first).prerequisites.empty()) << "the full bundle stays";
}

// A transfer that moves bundles out of the folder leaves the name free there; the record still
// holds it, so a quick next run must not deliver a second bundle under it.
TEST_F(FetcherTest, TheRecordedLastBundleNameIsNotReusedWhenItsFileWasCarriedOff) {
    make_upstream("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);
    commit("alpha", "second");
    publish("alpha");
    // At the start of a second, name the record's bundle after this second and carry it off.
    const auto start = tidelane::util::local_now();
    // Sleeps to the start of the next second plus 10 ms: at 300000 microseconds into a second the
    // wait is 1000000 - 300000 + 10000 = 710000. The fetch then has nearly a whole second in which
    // its first choice of name is the one put into the record.
    std::this_thread::sleep_for(std::chrono::microseconds(tidelane::util::kMicrosPerSecond -
                                                          start % tidelane::util::kMicrosPerSecond + 10000));
    const std::string taken =
        "alpha_" + tidelane::util::format_local(tidelane::util::local_now(), "%Y%m%d_%H%M%S") + ".bundle";
    json doc = manifest();
    // With the file gone, the manifest is the only place that still holds the name.
    fs::remove(bundle_dir("alpha") / doc["repos"]["alpha"]["last_bundle_file"].get<std::string>());
    doc["repos"]["alpha"]["last_bundle_file"] = taken;
    testutil::write_file(manifest_file(), doc.dump());

    const auto results = fetch(cfg);
    ASSERT_TRUE(results[0].bundle) << results[0].error.value_or("");
    EXPECT_NE(*results[0].bundle, taken);
}

// A change that brings no new object (a new branch or lightweight tag at a carried commit, a branch
// moved back, a deletion) travels as a ref state alone: no bundle, a few hundred bytes.
TEST_F(FetcherTest, RefOnlyChangesTravelAsARefStateAlone) {
    struct Case {
        const char* what;
        const char* change;
    };
    // Both commits have been carried when the change is made, and dev stands at the second one.
    // Moving it back to main~1 therefore points to a commit the receiver already has, as the new
    // branch and the tag do.
    const Case cases[] = {
        {"new branch at a carried commit", "branch newb main~1"},
        {"lightweight tag at a carried commit", "tag light main~1"},
        {"branch moved back", "branch -f dev main~1"},
        {"branch deleted", "branch -D dev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run in one fixture, so the working copy, the server's copy, the mirror and the
        // shared folder are removed. Otherwise the second case would start from the record of the
        // first, and the sequence numbers below would not be 2 and 1.
        fs::remove_all(work("alpha"));
        fs::remove_all(remote_root() / "alpha.git");
        fs::remove_all(tmp_ / "mirror");
        fs::remove_all(shared());
        make_upstream("alpha");
        commit("alpha", "second");
        git(work("alpha"), "branch dev");
        publish("alpha");
        const json cfg = config({repo_entry("alpha")});
        fetch(cfg);
        const auto before = files_in(bundle_dir("alpha"));

        git(work("alpha"), c.change);
        publish("alpha");
        log_.clear();
        const auto results = fetch(cfg);

        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].type, "refs") << results[0].error.value_or("") << log_.text();
        ASSERT_TRUE(results[0].bundle);
        EXPECT_TRUE(results[0].bundle->ends_with(".refs")) << *results[0].bundle;
        std::uintmax_t added = 0;
        std::vector<std::string> new_files;
        // Compares the folder with the list taken before the run, so the count and the size cover
        // what this run added and not the first bundle.
        for (const auto& file : files_in(bundle_dir("alpha")))
            if (std::find(before.begin(), before.end(), file) == before.end()) {
                new_files.push_back(file);
                added += fs::file_size(bundle_dir("alpha") / file);
            }
        EXPECT_EQ(new_files, (std::vector<std::string>{*results[0].bundle, *results[0].bundle + ".sha256"}));
        // A wide limit for a file of a few refs; it is there to notice a change that drags objects
        // along.
        EXPECT_LT(added, 64u * 1024);
        const tidelane::RefState state = tidelane::parse_ref_state(read_file(bundle_dir("alpha") / *results[0].bundle));
        EXPECT_EQ(state.sequence, 2);
        EXPECT_EQ(state.builds_on, 1);
        // A state without a bundle says that the objects came with earlier transfers, here number
        // 1.
        EXPECT_FALSE(state.bundle);
        json state_refs = json::object();
        for (const auto& [ref, id] : state.refs) state_refs[ref] = id;
        EXPECT_EQ(state_refs, upstream_refs("alpha"));
        EXPECT_EQ(record("alpha")["last_bundle_type"], "refs");
        EXPECT_EQ(record("alpha")["last_bundle_file"], *results[0].bundle);
        EXPECT_EQ(record("alpha")["refs"], upstream_refs("alpha"));
        EXPECT_EQ(log_.text().find("warning"), std::string::npos) << log_.text();
    }
}

// New commits with a ref change beside them: git leaves the ref out of the incremental bundle,
// which is fine, since the ref state names it.
TEST_F(FetcherTest, ARefThatTheBundleLeavesOutTravelsInItsRefState) {
    make_upstream("alpha");
    commit("alpha", "second");
    publish("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);

    commit("alpha", "third");
    // Makes b10 to b21, twelve branches at the commit "second", which the first bundle has
    // carried. Only "third" on main is new.
    for (int i = 0; i < 12; ++i) git(work("alpha"), "branch b" + std::to_string(10 + i) + " main~1");
    publish("alpha");
    const auto results = fetch(cfg);
    EXPECT_EQ(results[0].type, "incremental") << log_.text();
    ASSERT_TRUE(results[0].bundle);
    // The branch's commit is among those the bundle excludes, so there is nothing to send for it
    // and git drops the ref.
    EXPECT_EQ(read_header(bundle_dir("alpha") / *results[0].bundle).refs.count("refs/heads/b10"), 0u);
    const std::string state_file = results[0].bundle->substr(0, results[0].bundle->size() - 7) + ".refs";
    const tidelane::RefState state = tidelane::parse_ref_state(read_file(bundle_dir("alpha") / state_file));
    EXPECT_EQ(state.bundle, *results[0].bundle);
    // Thirteen refs, main and the twelve branches, although the bundle does not list them all.
    EXPECT_EQ(state.refs.size(), upstream_refs("alpha").size());
}

// Ids the mirror does not hold (recorded by a mirror since lost and made again from a rewritten
// upstream) cannot be excluded: the full bundle answers.
TEST_F(FetcherTest, RecordedIdsTheMirrorLacksGiveAFullFallback) {
    make_upstream("alpha");
    publish("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);
    json doc = manifest();
    // No object in the mirror has this id, so git cannot be told to leave it out. Upstream itself
    // is unchanged; the invented ref is the whole difference between the record and the server,
    // and it is what makes the run build something.
    doc["repos"]["alpha"]["refs"]["refs/heads/gone"] = std::string(40, 'e');
    testutil::write_file(manifest_file(), doc.dump());

    const auto results = fetch(cfg);
    EXPECT_EQ(results[0].type, "full-fallback") << results[0].error.value_or("");
    ASSERT_TRUE(results[0].bundle);
    EXPECT_TRUE(std::regex_match(*results[0].bundle, kFallbackName)) << *results[0].bundle;
    EXPECT_NE(log_.text().find("warning tidelane.fetcher: [alpha] 증분 번들 실패, 전체 번들로 재시도"), std::string::npos);
    EXPECT_TRUE(read_header(bundle_dir("alpha") / *results[0].bundle).prerequisites.empty());
}

// Review refs that change at every review, and work in progress, stay out when the filter says so:
// not recorded, not bundled, and a change of them alone is no change.
TEST_F(FetcherTest, ARefFilterChoosesWhatIsRecordedAndBundled) {
    make_upstream("alpha");
    git(work("alpha"), "branch wip/mine");
    publish("alpha");
    const fs::path upstream = remote_root() / "alpha.git";
    // Made directly on the server, as a hosting service would do it, and after publish, because
    // the mirror push would delete a ref the working copy does not have.
    git(upstream, "update-ref refs/pull/1/head refs/heads/main");
    json cfg = config({repo_entry("alpha")});
    // wip/mine matches the first pattern and is taken out again by the one with the exclamation
    // mark. refs/pull/1/head matches none of the patterns that let a ref in.
    cfg["refs"] = json::array({"refs/heads/*", "refs/tags/*", "!refs/heads/wip/*"});
    const auto first = fetch(cfg);
    ASSERT_TRUE(first[0].bundle) << first[0].error.value_or("");
    json chosen = upstream_refs("alpha");
    chosen.erase("refs/heads/wip/mine");
    chosen.erase("refs/pull/1/head");
    EXPECT_EQ(record("alpha")["refs"], chosen);
    std::set<std::string> bundled;
    // Names are checked one by one and not as a whole set, since a bundle may carry HEAD besides
    // the chosen refs.
    for (const auto& [ref, id] : read_header(bundle_dir("alpha") / *first[0].bundle).refs) bundled.insert(ref);
    EXPECT_EQ(bundled.count("refs/heads/main"), 1u);
    EXPECT_EQ(bundled.count("refs/heads/wip/mine"), 0u);
    EXPECT_EQ(bundled.count("refs/pull/1/head"), 0u);

    commit("alpha", "review");
    // Pushes to this one ref instead of calling publish, which would remove it and move main. The
    // new commit is thus reachable on the server only through a ref the filter leaves out.
    git(work("alpha"), "push -q " + q(upstream.string()) + " HEAD:refs/pull/1/head");
    EXPECT_EQ(fetch(cfg)[0].type, "no-change");

    // Without the filter the same refs travel again, and nothing is sent twice for it.
    cfg.erase("refs");
    const auto widened = fetch(cfg);
    EXPECT_EQ(widened[0].type, "incremental") << widened[0].error.value_or("");
    EXPECT_EQ(record("alpha")["refs"], upstream_refs("alpha"));
}

TEST_F(FetcherTest, LeftoversOfAnInterruptedBundleGoAndABundleAppearsOnlyWhole) {
    make_upstream("alpha");
    const json cfg = config({repo_entry("alpha")});
    const fs::path dir = bundle_dir("alpha");
    // Temporary and lock files, and checksums or signatures whose bundle or ref state is not
    // there. What is kept is a bundle with its checksum and signature, and a file that does not
    // belong to the fetcher at all.
    const std::vector<std::string> stale = {
        "alpha_20000101_000000.bundle.tmp", "alpha_20000101_000000.bundle.tmp.lock",
        "alpha_20000101_000001.bundle.sha256.tmp-0123abcd", "alpha_20000101_000002.bundle.sha256",
        "alpha_20000101_000002.bundle.sha256.sig", "alpha_20000101_000004.bundle.tmp-0123abcd",
        "alpha_20000101_000004.bundle.sha256.sig.tmp-0123abcd", "alpha_20000101_000005.refs.tmp-0123abcd",
        "alpha_20000101_000006.refs.sha256"};
    const std::vector<std::string> kept = {"alpha_20000101_000003.bundle", "alpha_20000101_000003.bundle.sha256",
                                           "alpha_20000101_000003.bundle.sha256.sig", "notes.txt"};
    for (const auto& name : stale) testutil::write_file(dir / name, "left over");
    for (const auto& name : kept) testutil::write_file(dir / name, "kept");

    {
        // git writes part of the bundle and fails: nothing of it may be left to take for a bundle.
        gittest::FakeGit fake(
            "if [ \"$1\" = bundle ] && [ \"$2\" = create ]; then printf '# v2 git bundle\\n' > \"$3\"; "
            "echo 'fatal: disk full' >&2; exit 128; fi\nexec \"$REAL_GIT\" \"$@\"");
        const auto failed = fetch(cfg);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].status, "error");
        // The run failed, yet the old leftovers are gone and no new ones have come. kept is
        // written in sorted order, which this comparison with files_in needs.
        EXPECT_EQ(files_in(dir), kept);
    }

    const auto results = fetch(cfg);
    ASSERT_TRUE(results[0].bundle) << results[0].error.value_or("");
    std::vector<std::string> expected = kept;
    const std::string state_file = results[0].bundle->substr(0, results[0].bundle->size() - 7) + ".refs";
    for (const auto& file : {*results[0].bundle, state_file}) {
        expected.push_back(file);
        expected.push_back(file + ".sha256");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir), expected);
    // git wrote it in the fetch side's own work folder, which keeps nothing once it is published.
    EXPECT_TRUE(fs::is_empty(mirror("alpha").parent_path() / ".tidelane-work" / "alpha"));
}

// dev and old stay at the commit the first bundle carried, so git leaves them out of the second
// one. That must count as normal and not as a failed incremental bundle.
TEST_F(FetcherTest, RefsUnchangedSinceLastBundleDoNotForceAFullBundle) {
    make_upstream("alpha");
    git(work("alpha"), "branch dev");
    git(work("alpha"), "tag old");
    publish("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);

    commit("alpha", "second");
    publish("alpha");
    const auto results = fetch(cfg);
    EXPECT_EQ(results[0].type, "incremental") << log_.text();
}

TEST_F(FetcherTest, WrongTokenFailsAndTheTokenIsShownNowhere) {
    const std::string wrong = "wrong-Tok3n-e81d";
    make_upstream("alpha");
    json cfg = config({repo_entry("alpha")});

    struct Case {
        const char* what;
        const char* prefix;
    };
    // First without a mirror (clone), then with one from a good run (fetch).
    for (const Case& c : {Case{"clone", "git clone 실패: "}, Case{"fetch", "git fetch 실패: "}}) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "fetch") {
            setenv(kTokenVar, kToken, 1);
            ASSERT_EQ(fetch(cfg)[0].status, "ok");
        }
        setenv(kTokenVar, wrong.c_str(), 1);
        // Drops the lines of the good run, so the search below covers the failed one alone.
        log_.clear();
        const auto results = fetch(cfg);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, "error");
        ASSERT_TRUE(results[0].error);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(results[0].error->rfind(c.prefix, 0), 0u) << *results[0].error;
        EXPECT_EQ(results[0].error->find(wrong), std::string::npos) << *results[0].error;
        const std::string log = log_.text();
        EXPECT_NE(log.find("error tidelane.fetcher: repo 'alpha' 처리 실패: " + *results[0].error), std::string::npos)
            << log;
        // The right token is searched for too, because the mirror in the fetch case was made with
        // it.
        for (const std::string& secret : {wrong, std::string(kToken)}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << log;
            EXPECT_EQ(read_file(manifest_file()).find(secret), std::string::npos);
            // After a failed clone there may be no mirror folder, and all_text_below would throw.
            if (fs::exists(tmp_ / "mirror")) {
                EXPECT_EQ(all_text_below(tmp_ / "mirror").find(secret), std::string::npos);
            }
        }
        EXPECT_EQ(record("alpha")["error"], *results[0].error);
    }
}

TEST_F(FetcherTest, AFailedRunKeepsWhatWasCarriedSoTheNextOneGoesOnFromIt) {
    make_upstream("alpha");
    const json cfg = config({repo_entry("alpha")});
    fetch(cfg);
    const json carried = record("alpha");

    setenv(kTokenVar, "not-the-token", 1);
    ASSERT_EQ(fetch(cfg)[0].status, "error");
    const json failed = record("alpha");
    // These fields describe the last transfer, and the next run compares with them and builds on
    // them. A failure may change only the time of the fetch and the error.
    for (const char* key : {"refs", "last_bundle_file", "last_bundle_type", "pushed", "push_time"})
        EXPECT_EQ(failed[key], carried[key]) << key;
    EXPECT_NE(failed["last_fetch_time"], carried["last_fetch_time"]);
    EXPECT_FALSE(failed["error"].is_null());

    setenv(kTokenVar, kToken, 1);
    EXPECT_EQ(fetch(cfg)[0].type, "no-change");  // the remote has not changed since the first bundle
    EXPECT_TRUE(record("alpha")["error"].is_null());

    commit("alpha", "second");
    publish("alpha");
    // Incremental and not full: the refs of the first bundle were still in the record after the
    // failure.
    EXPECT_EQ(fetch(cfg)[0].type, "incremental");
}

TEST_F(FetcherTest, AFirstFetchThatFailsStillLeavesARecord) {
    const json cfg = config({repo_entry("missing")});
    ASSERT_EQ(fetch(cfg)[0].status, "error");
    const json failed = record("missing");
    // A record of a repository that has carried nothing: no refs, an empty file name, not pushed.
    // The keys are all there, so readers need not treat a first failure specially.
    EXPECT_EQ(failed["refs"], json::object());
    EXPECT_EQ(failed["last_bundle_file"], "");
    EXPECT_EQ(failed["pushed"], false);
    EXPECT_EQ(failed["error"].get<std::string>().rfind("git clone 실패: ", 0), 0u);
}

TEST_F(FetcherTest, OneFailingRepositoryDoesNotStopTheOthers) {
    make_upstream("alpha");
    make_upstream("gamma");
    json no_url = {{"name", "nourl"}};
    // The failures stand between two good repositories, so gamma shows that the run went on after
    // both a failed clone and an entry without a URL.
    const json cfg = config({repo_entry("alpha"), repo_entry("missing"), no_url, repo_entry("gamma")});

    const auto results = fetch(cfg);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].status, "ok");
    EXPECT_EQ(results[1].repo, "missing");
    EXPECT_EQ(results[1].status, "error");
    EXPECT_EQ(results[1].error->rfind("git clone 실패: ", 0), 0u) << *results[1].error;
    EXPECT_FALSE(results[1].type);
    EXPECT_EQ(results[2].repo, "nourl");
    // The text is the name of the absent key in quotes, and nothing more.
    EXPECT_EQ(results[2].error, "'url'");
    EXPECT_EQ(results[3].status, "ok");

    const std::string log = log_.text();
    EXPECT_NE(log.find("error tidelane.fetcher: repo 'nourl' 처리 실패: 'url'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("=== Fetch 완료 (2/4 성공) ==="), std::string::npos);
    for (const char* name : {"missing", "nourl"}) {
        const json rec = record(name);
        // The results come in the order of the configuration: index 1 is "missing", index 2 is
        // "nourl".
        EXPECT_EQ(rec["error"], *results[name == std::string("missing") ? 1 : 2].error);
        EXPECT_EQ(rec["last_bundle_file"], "");
        EXPECT_EQ(rec["refs"], json::object());
        EXPECT_EQ(rec["pushed"], false);
    }
    // A clone that failed must not leave a folder that the next run would take for a mirror.
    EXPECT_FALSE(fs::exists(mirror("missing")));
}

// Entries without a text name fail on their own, shown by their place in the list; there is no
// name to keep a record under, so the manifest gets none.
TEST_F(FetcherTest, EntriesWithoutANameFailAndAreShownByTheirPlace) {
    // Three ways to have no usable name: no such key, an entry that is not an object, and a name
    // that is a number. Places in the list are counted from 0.
    const json cfg = config({json{{"url", "http://127.0.0.1:1/x.git"}}, json("just text"),
                             json{{"name", 7}, {"url", "http://127.0.0.1:1/y.git"}}});
    const auto results = fetch(cfg);
    ASSERT_EQ(results.size(), 3u);
    const char* shown[] = {"repos[0]", "repos[1]", "repos[2]"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].repo, shown[i]);
        EXPECT_EQ(results[i].status, "error");
    }
    EXPECT_EQ(results[0].error, "'name'");
    EXPECT_EQ(results[1].error, "'name'");
    EXPECT_NE(log_.text().find("error tidelane.fetcher: repo 'repos[0]' 처리 실패: 'name'\n"), std::string::npos)
        << log_.text();
    EXPECT_FALSE(fs::exists(manifest_file()));
}

TEST_F(FetcherTest, NameThatIsNoFolderNameFailsBeforeAnythingIsCreated) {
    const json cfg = config({offline_entry("../evil")});
    const auto results = fetch(cfg);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "error");
    EXPECT_NE(results[0].error->find("../evil"), std::string::npos) << *results[0].error;
    // Joined to the bundle and mirror folders, "../evil" would lead to these two paths, one level
    // above where they belong.
    EXPECT_FALSE(fs::exists(shared() / "evil"));
    EXPECT_FALSE(fs::exists(tmp_ / "evil.git"));
    EXPECT_EQ(files_in(shared() / "bundles"), std::vector<std::string>{});
    // As a key in the manifest the name does no harm, so the failure is recorded under it.
    EXPECT_EQ(record("../evil")["error"], *results[0].error);
}

TEST_F(FetcherTest, UnknownTargetRepoLogsOneErrorAndDoesNothingElse) {
    const fs::path old = bundle_dir("alpha") / "alpha_20000101_000000.bundle";
    testutil::write_file(old, "old");
    // The file is old enough for the clean-up to delete it, as other tests show for the same age.
    // That it stays proves that an unknown target ends the run before the clean-up. "Alpha" also
    // differs from "alpha" in case alone, so names are compared exactly.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    const auto results = fetch(config({offline_entry("alpha")}), false, "Alpha");
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(log_.text(), "error tidelane.fetcher: repo를 찾을 수 없습니다: Alpha\n");
    EXPECT_TRUE(fs::exists(old));
    EXPECT_FALSE(fs::exists(manifest_file()));
}

TEST_F(FetcherTest, AnOldBundleStaysWhileItsRecordAwaitsThePush) {
    make_upstream("alpha");
    json cfg = config({repo_entry("alpha")});
    cfg["max_bundle_age_days"] = 1;
    const std::string bundle = *fetch(cfg)[0].bundle;
    // Two days old against a limit of one day: by age alone the next run would delete it. The
    // upstream does not change in between, so the record goes on naming this bundle.
    fs::last_write_time(bundle_dir("alpha") / bundle, fs::file_time_type::clock::now() - std::chrono::hours(48));

    fetch(cfg);
    EXPECT_TRUE(fs::exists(bundle_dir("alpha") / bundle));
    EXPECT_NE(log_.text().find("아직 push되지 않아 오래된 번들을 남겨 둡니다: " + bundle), std::string::npos) << log_.text();

    // Marks the record as pushed through a manager of its own on the same folder, as the push side
    // would. The next fetch reads it from disk and no longer holds the bundle back.
    tidelane::ManifestManager(shared()).update_repo_push("alpha");
    fetch(cfg);
    EXPECT_FALSE(fs::exists(bundle_dir("alpha") / bundle));
    EXPECT_FALSE(fs::exists(bundle_dir("alpha") / (bundle + ".sha256")));
}

TEST_F(FetcherTest, TargetRepoFetchesOnlyItButCleansEveryFolder) {
    make_upstream("alpha");
    make_upstream("beta");
    const fs::path old = bundle_dir("beta") / "beta_20000101_000000.bundle";
    testutil::write_file(old, "old");
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    const auto results = fetch(config({repo_entry("alpha"), repo_entry("beta")}), false, "beta");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].repo, "beta");
    // alpha is configured and reachable, so a mirror would be there if the run had touched it.
    EXPECT_FALSE(fs::exists(mirror("alpha")));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_NE(log_.text().find("오래된 번들 삭제: beta_20000101_000000.bundle"), std::string::npos);
}

TEST_F(FetcherTest, DryRunRunsNoGitAndOnlyReportsOldBundles) {
    // "gone" is not in the configuration; the clean-up goes through the folders below bundles, not
    // through the list of repositories.
    const fs::path old = shared() / "bundles" / "gone" / "gone_20000101_000000.bundle";
    testutil::write_file(old, "old");
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    const auto results = fetch(config({offline_entry("alpha"), offline_entry("beta")}), true);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.status, "dry-run");
        EXPECT_FALSE(r.type);
        EXPECT_FALSE(r.bundle);
    }
    EXPECT_FALSE(fs::exists(bundle_dir("alpha")));  // a dry run makes no folder
    EXPECT_FALSE(fs::exists(bundle_dir("beta")));
    EXPECT_FALSE(fs::exists(tmp_ / "mirror"));
    EXPECT_FALSE(fs::exists(manifest_file()));
    // The file stays, although the log below has the same lines as a real deletion.
    EXPECT_TRUE(fs::exists(old));
    const std::string log = log_.text();
    EXPECT_NE(log.find("info tidelane.fetcher: [DRY-RUN] alpha: fetch + bundle 건너뜀"), std::string::npos) << log;
    EXPECT_NE(log.find("오래된 번들 삭제: gone_20000101_000000.bundle"), std::string::npos);
    EXPECT_NE(log.find("info tidelane.fetcher: 오래된 번들 1개 삭제 완료"), std::string::npos);
    // Skipped repositories do not count as successes, so the total reads 0 of 2.
    EXPECT_NE(log.find("=== Fetch 완료 (0/2 성공) ==="), std::string::npos);
    EXPECT_EQ(log.find("tidelane.git_bundle"), std::string::npos) << "no git operation ran";
}

// A failure while recording a repository's failure is no failure of that repository: it ends
// the run before the other repositories, the clean-up and the end line.
// Failures that cannot be recorded do not pass for handled ones: the run fails, says why, and
// still reports every repository.
TEST_F(FetcherTest, FailureToRecordAFailureFailsTheRunWithItsSummary) {
    const json cfg = config({{{"name", "nourl"}}, offline_entry("beta")});
    // A folder where the backup belongs: no save succeeds.
    const std::string before = R"({"version": 1, "repos": {}})";
    testutil::write_file(manifest_file(), before);
    // The folder has something in it, so it can be neither replaced by a file nor removed as an
    // empty one.
    fs::create_directories(shared() / "manifest.json.bak" / "occupied");
    Fetcher fetcher(cfg);
    const auto results = fetcher.run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, "error");
    EXPECT_EQ(results[0].error, "'url'");
    EXPECT_EQ(results[1].status, "error");
    // Both repositories are named, in the order of the configuration: the failed save for the
    // first did not keep the second from being handled.
    EXPECT_EQ(fetcher.manifest.unsaved_repos(), (std::vector<std::string>{"nourl", "beta"}));
    EXPECT_NE(log_.text().find("manifest를 저장하지 못했습니다: " + manifest_file().string() + " ("), std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find("=== Fetch 완료 (0/2 성공) ==="), std::string::npos) << log_.text();
    // The save that failed left the old manifest as it was, to the byte.
    EXPECT_EQ(testutil::read_file(manifest_file()), before);
}

// The file clock and the system clock may count from different starting points, so the time is
// converted and not just cast. The cast only brings it to the resolution file times have.
void set_mtime(const fs::path& file, std::chrono::system_clock::time_point when) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                  std::chrono::time_point_cast<fs::file_time_type::duration>(when)));
}

TEST_F(FetcherTest, CleanUpUsesFractionalAgeAndFailsClearlyOnANonNumber) {
    const auto now = std::chrono::system_clock::now();
    const fs::path young = bundle_dir("old") / "young.bundle";
    const fs::path aged = bundle_dir("old") / "aged.bundle";
    testutil::write_file(young, "y");
    testutil::write_file(aged, "a");
    set_mtime(young, now - std::chrono::hours(33));  // 1.375 days
    set_mtime(aged, now - std::chrono::hours(39));   // 1.625 days

    json cfg = config({{{"name", "nourl"}}});
    // The limit lies between the two ages. Counted in whole days both files would be one day old
    // and be treated alike, so only fractions on both sides give the results below.
    cfg["max_bundle_age_days"] = 1.5;
    fetch(cfg);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(aged));

    cfg["max_bundle_age_days"] = "soon";
    log_.clear();
    // Removed so that the record read after the exception can only come from this run.
    fs::remove(manifest_file());
    Fetcher fetcher(cfg);
    // An age that is no number is noticed when the clean-up needs it, after the repositories. The
    // exception leaves run() before the closing line is logged.
    EXPECT_THROW(fetcher.run(), tidelane::ConfigError);
    EXPECT_EQ(record("nourl")["error"], "'url'") << "the repository was handled before the clean-up";
    EXPECT_EQ(log_.text().find("=== Fetch 완료"), std::string::npos);
}

}  // namespace
