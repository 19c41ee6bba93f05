#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "bundle_selection.h"
#include "logging.h"
#include "pusher.h"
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

// Collects what the program logs while it lives, one "level|message" line per record.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        sink_->set_pattern("%l|%v");
        tidelane::logging::shared_sink()->add_sink(sink_);
    }
    ~LogCapture() { tidelane::logging::shared_sink()->remove_sink(sink_); }
    std::string text() const { return out_.str(); }
    int count(const std::string& line) const {
        std::istringstream in(out_.str());
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l == line;
        return n;
    }
    bool has(const std::string& needle) const { return out_.str().find(needle) != std::string::npos; }
    int occurrences(const std::string& needle) const {
        const std::string text = out_.str();
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

std::string refs_of(const fs::path& repo) {
    return sh("git -C " + q(repo.string()) +
              " for-each-ref --format='%(refname) %(objectname)' refs/heads refs/tags");
}

// An upstream work repository, the shared and VDI folders, and a bare closed-network remote.
struct PushWorld {
    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path shared = tmp / "shared";
    fs::path closed = tmp / "closed.git";
    fs::path bundles = tmp / "shared" / "bundles" / "core";
    fs::path local = tmp / "vdi" / "core.git";
    int commits = 0;
    fs::file_time_type epoch = fs::file_time_type::clock::now() - std::chrono::hours(1);

    PushWorld() {
        sh("git init -q -b main " + q(work.string()) + " && git init -q --bare " + q(closed.string()));
    }

    ordered_json config() const {
        ordered_json repo = {{"name", "core"}, {"remote_url", closed.string()}};
        return {{"shared_folder", shared.string()},
                {"mirror_folder", (tmp / "vdi").string()},
                {"repos", ordered_json::array({repo})}};
    }

    std::string git(const std::string& args) const { return sh("git -C " + q(work.string()) + " " + args); }

    void commit(const std::string& branch = "main") {
        git("checkout -q -B " + q(branch));
        write_file(work / "file.txt", "change " + std::to_string(++commits) + "\n");
        git("add file.txt && git -C " + q(work.string()) + " commit -q -m " + q("c" + std::to_string(commits)));
    }

    // A bundle of every ref of the work repository, without what the given commits reach.
    fs::path bundle(const std::string& name, const std::vector<std::string>& exclude = {}) const {
        std::string args = "bundle create -q " + q((bundles / name).string()) + " --all";
        for (const auto& id : exclude) args += " ^" + id;
        fs::create_directories(bundles);
        git(args);
        return bundles / name;
    }

    std::string head(const std::string& rev = "main") const {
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

    void record(const ordered_json& state) const {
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

    void add_pre_receive_hook(const std::string& body) const {
        const fs::path hook = closed / "hooks" / "pre-receive";
        write_file(hook, "#!/bin/sh\n" + body + "\n");
        fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    }
};

ordered_json pending(const std::string& last) {
    return {{"last_bundle_file", last}, {"last_bundle_type", "full"}, {"pushed", false}};
}

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.filename().string());
    return names;
}

}  // namespace

TEST(BundleSelection, FollowsTheRecordOfTheRepository) {
    const std::vector<std::string> all = {"core_1.bundle", "core_2.bundle", "core_3.bundle"};
    struct Row {
        const char* what;
        ordered_json record;  // null: no record at all
        std::vector<std::string> selected;
    };
    const std::vector<Row> rows = {
        {"no record", nullptr, all},
        {"empty record", ordered_json::object(), all},
        {"pushed, last is present", {{"pushed", true}, {"last_bundle_file", "core_2.bundle"}}, {"core_3.bundle"}},
        {"pushed, last is the newest", {{"pushed", true}, {"last_bundle_file", "core_3.bundle"}}, {}},
        {"pushed, last is gone", {{"pushed", true}, {"last_bundle_file", "core_0.bundle"}}, {}},
        {"pushed, last empty", {{"pushed", true}, {"last_bundle_file", ""}}, {}},
        {"pushed, last null", {{"pushed", true}, {"last_bundle_file", nullptr}}, {}},
        {"pushed, last absent", {{"pushed", true}}, {}},
        {"not pushed, last is present", {{"pushed", false}, {"last_bundle_file", "core_2.bundle"}}, {"core_2.bundle"}},
        {"pushed null, last is present", {{"pushed", nullptr}, {"last_bundle_file", "core_2.bundle"}}, {"core_2.bundle"}},
        {"pushed absent, last is present", {{"last_bundle_file", "core_1.bundle"}}, {"core_1.bundle"}},
        {"not pushed, last is gone", {{"pushed", false}, {"last_bundle_file", "core_9.bundle"}}, all},
        {"not pushed, last in other letter case", {{"pushed", false}, {"last_bundle_file", "CORE_2.bundle"}}, all},
        {"not pushed, last empty", {{"pushed", false}, {"last_bundle_file", ""}}, all},
        {"not pushed, last null", {{"pushed", false}, {"last_bundle_file", nullptr}}, all},
        {"pushed absent, last absent", {{"error", "x"}}, all},
    };
    for (const auto& row : rows) {
        const ordered_json* record = row.record.is_null() ? nullptr : &row.record;
        EXPECT_EQ(tidelane::select_pending_bundles(record, all), row.selected) << row.what;
    }
    const ordered_json pushed_none = {{"pushed", true}, {"last_bundle_file", "core_1.bundle"}};
    EXPECT_TRUE(tidelane::select_pending_bundles(&pushed_none, {}).empty());
}

TEST(BundleSelection, CandidatesAreBundleFilesDirectlyInTheFolderInNameOrder) {
    TempDir tmp;
    for (const char* name : {"b_2.bundle", "a_9.bundle", "B_1.bundle", "notes.txt", "x.bundle.part", "sub/c.bundle"})
        write_file(tmp / name, "x");
    fs::create_directories(tmp / "folder.bundle");
    EXPECT_EQ(names_of(tidelane::list_bundle_candidates(tmp.path())),
              (std::vector<std::string>{"B_1.bundle", "a_9.bundle", "b_2.bundle"}));
}

TEST(BundleSelection, OrdersByModificationTimeKeepingNameOrderForTies) {
    PushWorld w;
    std::vector<fs::path> paths;
    for (const char* name : {"a.bundle", "b.bundle", "c.bundle", "d.bundle"}) {
        write_file(w.bundles / name, "x");
        paths.push_back(w.bundles / name);
    }
    w.set_mtime(paths[0], 30);
    w.set_mtime(paths[1], 10);
    w.set_mtime(paths[2], 20);
    w.set_mtime(paths[3], 10);
    EXPECT_EQ(names_of(tidelane::order_by_mtime(paths)),
              (std::vector<std::string>{"b.bundle", "d.bundle", "c.bundle", "a.bundle"}));
    EXPECT_THROW(tidelane::order_by_mtime({w.bundles / "gone.bundle"}), fs::filesystem_error);
}

TEST(Pusher, FirstPushCarriesTheFullBundleAndTheNextRunFindsNothing) {
    PushWorld w;
    w.commit();
    w.git("tag v1");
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
    EXPECT_EQ(log.count("info|[core] Push 완료 (1개 번들 처리)"), 1);
    EXPECT_EQ(log.count("info|=== Push 완료 (1/1 성공) ==="), 1);

    const std::string manifest_before = read_file(w.shared / "manifest.json");
    const std::string backup_before = read_file(w.shared / "manifest.json.bak");
    LogCapture again;
    const auto second = Pusher(w.config()).run();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, "ok");
    EXPECT_EQ(second[0].bundles_processed, 0);
    EXPECT_EQ(again.count("info|[core] 처리할 번들이 없습니다"), 1);
    EXPECT_EQ(read_file(w.shared / "manifest.json"), manifest_before);
    EXPECT_EQ(read_file(w.shared / "manifest.json.bak"), backup_before);
}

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

    w.set_mtime(late, 10);
    LogCapture log;
    Pusher(w.config()).run();
    const auto text = log.text();
    EXPECT_LT(text.find("번들 처리: core_1.bundle"), text.find("번들 처리: core_2.bundle"));
    EXPECT_EQ(refs_of(w.closed), "refs/heads/main " + second + "\n");
}

TEST(Pusher, ADamagedBundleIsSkippedAndTheRepositoryStaysPending) {
    PushWorld w;
    w.commit();
    const auto good = w.bundle("core_1.bundle");
    write_file(w.bundles / "core_2.bundle", "# v2 git bundle\nthis is no bundle\n");
    w.set_mtime(good, 10);
    w.set_mtime(w.bundles / "core_2.bundle", 20);
    w.record(pending("core_2.bundle"));

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "error");
    EXPECT_EQ(results[0].error, "번들 적용 실패: core_2.bundle");
    EXPECT_FALSE(results[0].bundles_processed);
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패, 건너뜀: core_2.bundle"), 2);  // first pass and replay
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패로 모든 번들을 다시 처리합니다 (2개)"), 1);
    EXPECT_EQ(log.count("error|repo 'core' push 실패: 번들 적용 실패: core_2.bundle"), 1);
    // What could be applied still went on.
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    const auto record = w.manifest_record();
    EXPECT_EQ(record["pushed"], false);
    EXPECT_EQ(record["error"], "번들 적용 실패: core_2.bundle");
}

TEST(Pusher, EveryBundleRejectedIsAnErrorWithNothingPushed) {
    PushWorld w;
    write_file(w.bundles / "core_1.bundle", "garbage");
    write_file(w.bundles / "core_2.bundle", "garbage");
    w.record({{"last_bundle_file", "core_0.bundle"}, {"pushed", false}});  // gone: every candidate

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "번들 적용 실패: core_1.bundle, core_2.bundle");
    EXPECT_EQ(refs_of(w.closed), "");
    EXPECT_FALSE(log.has("Push all"));
    EXPECT_EQ(w.manifest_record()["pushed"], false);
}

TEST(Pusher, MissedCyclesAreReplayedFromTheOldestBundle) {
    PushWorld w;
    // A damaged leftover older than every cycle: replayed too, but nobody asked for it.
    write_file(w.bundles / "core_0.bundle", "garbage");
    w.set_mtime(w.bundles / "core_0.bundle", 0);
    std::vector<std::string> recorded;
    const std::vector<std::string> names = {"core_1.bundle", "core_2.bundle", "core_3.bundle"};
    for (int cycle = 0; cycle < 3; ++cycle) {
        w.commit(cycle == 1 ? "topic" : "main");
        if (cycle == 2) w.git("tag -a v3 -m v3");
        w.set_mtime(w.bundle(names[cycle], recorded), 10 + cycle * 10);
        recorded = w.ref_ids();
    }
    w.record(pending("core_3.bundle"));  // three fetches, no push in between

    LogCapture log;
    const auto results = Pusher(w.config()).run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "ok") << log.text();
    EXPECT_EQ(results[0].bundles_processed, 3);
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패, 건너뜀: core_3.bundle"), 1);
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패로 모든 번들을 다시 처리합니다 (4개)"), 1);
    EXPECT_EQ(log.count("warning|[core] 번들 검증 실패, 건너뜀: core_0.bundle"), 1);
    EXPECT_EQ(refs_of(w.closed), refs_of(w.work));
    EXPECT_EQ(w.manifest_record()["pushed"], true);
}

TEST(Pusher, AFailedPushIsTriedOnceMore) {
    PushWorld w;
    w.commit();
    w.bundle("core_1.bundle");
    w.record(pending("core_1.bundle"));
    const fs::path marker = w.tmp / "rejected-once";
    w.add_pre_receive_hook("[ -e " + q(marker.string()) + " ] && exit 0\ntouch " + q(marker.string()) +
                           "\necho 'busy, try again' >&2\nexit 1");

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
    cfg["repos"].push_back({{"name", "other"}});  // no remote_url

    LogCapture log;
    const auto results = Pusher(cfg).run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, "error");
    ASSERT_TRUE(results[0].error);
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
    w.record({{"last_bundle_file", "core_0.bundle"}, {"pushed", false}});
    const std::string manifest_before = read_file(w.shared / "manifest.json");

    LogCapture log;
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
    EXPECT_TRUE(Pusher(w.config(), false, "Core").run().empty());
    EXPECT_EQ(log.text(), "error|repo를 찾을 수 없습니다: Core\n");

    LogCapture selected;
    const auto results = Pusher(w.config(), false, "core").run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].bundles_processed, 0);
    EXPECT_TRUE(fs::is_directory(w.bundles));
}
