/*
 * Turns finished runs into Prometheus text with run_metrics_text and reads the samples back. Each
 * call takes a run, the text written before it and the names of the configured repositories, and
 * returns the complete new text, so one call's output can be the next call's input. A run updates
 * its own side and the repositories it handled, and the rest is carried over unless the repository
 * has left the configuration. Checks go through values, which makes them independent of the order
 * of lines.
 */
#include "pipeline/run_metrics.h"

#include <gtest/gtest.h>

#include <map>

#include "util/prometheus_text.h"

namespace {

using namespace tidelane;
using Clock = std::chrono::system_clock;

RepoResult result(const std::string& repo, const std::string& status) {
    RepoResult r;
    r.repo = repo;
    r.status = status;
    if (status == "error") r.error = "boom";
    return r;
}

// The start lies 4 seconds before the end, which gives the duration of 4 and, for kFirst, the
// start timestamp 1'765'999'996.
RunOutcome run_of(const std::string& side, std::vector<RepoResult> results, Clock::time_point ended) {
    RunOutcome run;
    run.side = side;
    run.started = ended - std::chrono::seconds(4);
    run.ended = ended;
    run.results = std::move(results);
    return run;
}

// "name{repo,side}" -> value, for every sample of the text.
std::map<std::string, double> values(const std::string& text) {
    // A repeated sample would silently overwrite the earlier one here, so repeated output has to
    // be looked for in the text itself.
    std::map<std::string, double> out;
    for (const auto& s : util::read_prometheus_samples(text)) {
        const std::string* repo = util::label_of(s, "repo");
        const std::string* side = util::label_of(s, "side");
        // label_of gives null for a missing label, which becomes an empty string. Samples of a
        // whole run therefore have keys such as "tidelane_run_success{,fetch}".
        out[s.name + "{" + (repo ? *repo : "") + "," + (side ? *side : "") + "}"] = s.value;
    }
    return out;
}

// Whole seconds since the Unix epoch, small enough for a double to hold exactly, so the timestamps
// can be compared with EXPECT_EQ.
const Clock::time_point kFirst = Clock::time_point(std::chrono::seconds(1'766'000'000));
const Clock::time_point kLater = kFirst + std::chrono::hours(1);

TEST(RunMetrics, ARunGivesEachRepositoryItsResultAndTheSideItsCounts) {
    RepoResult app = result("app", "ok");
    app.type = "incremental";
    app.bytes = 2048;
    app.parts = 3;
    app.seconds = 1.5;
    RunOutcome run = run_of("fetch", {app, result("lib", "error")}, kFirst);
    // app's record has lfs set and yields 1 for missing LFS content; lib's empty record yields 0,
    // not an absent sample.
    run.records = {{"app", {{"lfs", true}}}, {"lib", nlohmann::ordered_json::object()}};
    // Only app is listed, so push_pending is 1 for app and 0 for lib.
    run.unpushed = {"app"};
    const auto v = values(run_metrics_text(run, "", {"app", "lib"}));
    EXPECT_EQ(v.at("tidelane_repo_last_success_timestamp_seconds{app,fetch}"), 1'766'000'000);
    // The sample is left out because a 0 would read as a success in 1970.
    EXPECT_EQ(v.count("tidelane_repo_last_success_timestamp_seconds{lib,fetch}"), 0U);  // never succeeded
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{app,fetch}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{lib,fetch}"), 0);
    EXPECT_EQ(v.at("tidelane_repo_last_run_bundles{app,fetch}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_last_run_parts{app,fetch}"), 3);
    EXPECT_EQ(v.at("tidelane_repo_last_run_bytes{app,fetch}"), 2048);
    EXPECT_EQ(v.at("tidelane_repo_last_run_duration_seconds{app,fetch}"), 1.5);
    EXPECT_EQ(v.at("tidelane_repo_push_pending{app,fetch}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_push_pending{lib,fetch}"), 0);
    EXPECT_EQ(v.at("tidelane_repo_lfs_content_missing{app,fetch}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_lfs_content_missing{lib,fetch}"), 0);
    EXPECT_EQ(v.at("tidelane_run_start_timestamp_seconds{,fetch}"), 1'765'999'996);
    EXPECT_EQ(v.at("tidelane_run_end_timestamp_seconds{,fetch}"), 1'766'000'000);
    EXPECT_EQ(v.at("tidelane_run_duration_seconds{,fetch}"), 4);
    // One failed repository out of two is enough to fail the whole side.
    EXPECT_EQ(v.at("tidelane_run_success{,fetch}"), 0);
    EXPECT_EQ(v.at("tidelane_run_repositories{,fetch}"), 2);
    EXPECT_EQ(v.at("tidelane_run_ok_repositories{,fetch}"), 1);
    EXPECT_EQ(v.at("tidelane_run_failed_repositories{,fetch}"), 1);
}

TEST(RunMetrics, AFailureKeepsTheLastSuccessAndOtherSidesAndRepositoriesStayAsTheFileHadThem) {
    RunOutcome push = run_of("push", {result("app", "ok")}, kFirst);
    // diverged is an array holding one object, hence the count of 1 expected for diverged_refs.
    push.records = {{"app", {{"diverged", {{{"ref", "refs/heads/main"}, {"action", "kept"}}}}}}};
    // The push run is rendered first and passed in as the earlier text, so first holds both sides.
    const std::string first = run_metrics_text(run_of("fetch", {result("app", "ok"), result("lib", "ok"), result("gone", "ok")}, kFirst),
                                               run_metrics_text(push, "", {"app"}), {"app", "lib", "gone"});
    // A later run of one repository that fails; "gone" has left the configuration since.
    const std::string later = run_metrics_text(run_of("fetch", {result("app", "error")}, kLater), first, {"app", "lib"});
    const auto v = values(later);
    // The failure at kLater turns last_run_success to 0 but leaves the time of the success at
    // kFirst.
    EXPECT_EQ(v.at("tidelane_repo_last_success_timestamp_seconds{app,fetch}"), 1'766'000'000);
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{app,fetch}"), 0);
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{lib,fetch}"), 1);  // not run this time
    // The earlier text still has samples for gone; they are dropped because the list of configured
    // names no longer contains it.
    EXPECT_EQ(v.count("tidelane_repo_last_run_success{gone,fetch}"), 0U);
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{app,push}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_diverged_refs{app,push}"), 1);
    // kFirst plus 3600 seconds for the side that ran again; push keeps its own end time.
    EXPECT_EQ(v.at("tidelane_run_end_timestamp_seconds{,fetch}"), 1'766'003'600);
    EXPECT_EQ(v.at("tidelane_run_end_timestamp_seconds{,push}"), 1'766'000'000);
    // Every family once, with its HELP and TYPE, whatever was carried over.
    EXPECT_EQ(later.find("# TYPE tidelane_repo_last_run_success gauge"),
              later.rfind("# TYPE tidelane_repo_last_run_success gauge"));
}

TEST(RunMetrics, ARunThatEndedBeforeItsResultsFailsTheSideAndLeavesItsRepositoriesAsTheyWere) {
    const std::string first = run_metrics_text(run_of("push", {result("app", "ok")}, kFirst), "", {"app"});
    RunOutcome ended = run_of("push", {}, kLater);
    // A failure text with no results describes a run that stopped before it handled a repository.
    ended.failure = "공유 폴더가 없습니다";
    const auto v = values(run_metrics_text(ended, first, {"app"}));
    EXPECT_EQ(v.at("tidelane_run_success{,push}"), 0);
    // The count is absent here, not 0, which sets this case apart from the next test, where the
    // run finished with nothing to handle.
    EXPECT_EQ(v.count("tidelane_run_repositories{,push}"), 0U);
    // Carried over from first: the broken run says nothing about app itself.
    EXPECT_EQ(v.at("tidelane_repo_last_run_success{app,push}"), 1);
    EXPECT_EQ(v.at("tidelane_repo_last_success_timestamp_seconds{app,push}"), 1'766'000'000);
}

TEST(RunMetrics, ARunThatHandledNoRepositoryFailed) {
    // No failure text and no results: the side still counts as failed, but this time with a
    // repository count of 0.
    const auto v = values(run_metrics_text(run_of("push", {}, kFirst), "", {"app"}));
    EXPECT_EQ(v.at("tidelane_run_success{,push}"), 0);
    EXPECT_EQ(v.at("tidelane_run_repositories{,push}"), 0);
}

}  // namespace
