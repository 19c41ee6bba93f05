/*
 * Builds the new text of the metrics file from the old text and one run's outcome, then replaces
 * the file with it. Old samples are parsed first and filtered through carried_over, the run's own
 * samples are added after them, and the whole list is sorted before it is printed. The parsed old
 * samples are also searched for the last success time of a repository that failed now. The table
 * in families() ties these steps together, since it names the metrics that may be carried over.
 */
#include "pipeline/run_metrics.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "transfer/manifest.h"
#include "util/prometheus_text.h"

namespace tidelane {
namespace {

using util::MetricFamily;
using util::MetricSample;

// A metrics file of our own stays small; anything beyond this is not ours to carry over.
constexpr std::size_t kMostPreviousBytes = std::size_t{64} << 20;

constexpr const char* kLastSuccess = "tidelane_repo_last_success_timestamp_seconds";

const std::vector<MetricFamily>& families() {
    // Built once, on the first call. A new metric needs a row here as well as an add() below:
    // is_ours looks names up in this table, so without the row its samples would be dropped from
    // the old file by the next run.
    static const std::vector<MetricFamily> all = {
        {kLastSuccess, "Unix time of the repository's last successful run on this side.", "gauge"},
        {"tidelane_repo_last_run_success", "1 when the repository's last run on this side succeeded, 0 when it failed.", "gauge"},
        {"tidelane_repo_last_run_duration_seconds", "How long the repository's last run on this side took.", "gauge"},
        {"tidelane_repo_last_run_bundles", "Bundles the repository's last run wrote (fetch) or applied (push).", "gauge"},
        {"tidelane_repo_last_run_parts", "Parts of bundles in parts the repository's last run wrote (fetch) or took in (push).", "gauge"},
        {"tidelane_repo_last_run_bytes", "Bytes the repository's last run wrote to (fetch) or took from (push) the shared folder.", "gauge"},
        {"tidelane_repo_push_pending", "1 while the repository's last transfer waits for a push to the closed remote.", "gauge"},
        {"tidelane_repo_diverged_refs", "Refs the last push found changed on the closed remote alone.", "gauge"},
        {"tidelane_repo_lfs_content_missing", "1 when the repository uses Git LFS: its file contents do not travel, only pointer files.", "gauge"},
        {"tidelane_run_start_timestamp_seconds", "Unix time the side's last run started.", "gauge"},
        {"tidelane_run_end_timestamp_seconds", "Unix time the side's last run ended.", "gauge"},
        {"tidelane_run_duration_seconds", "How long the side's last run took.", "gauge"},
        {"tidelane_run_success", "1 when the side's last run ended without a failure, 0 otherwise.", "gauge"},
        {"tidelane_run_repositories", "Repositories the side's last run handled.", "gauge"},
        {"tidelane_run_ok_repositories", "Repositories the side's last run handled successfully.", "gauge"},
        {"tidelane_run_failed_repositories", "Repositories that failed in the side's last run.", "gauge"},
    };
    return all;
}

bool is_ours(const std::string& name) {
    return std::any_of(families().begin(), families().end(), [&](const MetricFamily& f) { return f.name == name; });
}

double unix_seconds(std::chrono::system_clock::time_point when) {
    // Whole milliseconds are counted first and then divided as a double, so the fraction survives
    // to three places: 1500 ms becomes 1.5.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count()) / 1000;
}

// A result without a type counts as no bundle, as does a type other than these three.
bool wrote_bundle(const RepoResult& r) {
    const std::string type = r.type.value_or("");
    return type == "full" || type == "incremental" || type == "full-fallback";
}

// Whether a sample of the file before stays: another side's, or one of this side's repositories
// that this run did not handle and that the configuration still lists.
bool carried_over(const MetricSample& sample, const RunOutcome& run, const std::vector<std::string>& configured) {
    // The checks go from the widest to the narrowest: unknown metric names and samples without a
    // side go first, then everything of the other side is kept without a look at its repository.
    if (!is_ours(sample.name)) return false;
    const std::string* side = util::label_of(sample, "side");
    if (!side) return false;
    if (*side != run.side) return true;
    const std::string* repo = util::label_of(sample, "repo");
    // A sample of this side without a repository describes the side's previous run. It goes,
    // because add_run_samples writes that group anew; keeping it would put the same series in the
    // file twice.
    if (!repo) return false;
    const auto ran = [&](const RepoResult& r) { return r.repo == *repo; };
    // With results for "a" alone and "a" and "b" configured, the old samples of "a" go because new
    // ones replace them, those of "b" stay, and those of a "c" that is no longer configured go. A
    // run that failed before its results has an empty list here, so each configured repository
    // keeps its series.
    return std::none_of(run.results.begin(), run.results.end(), ran) &&
           std::find(configured.begin(), configured.end(), *repo) != configured.end();
}

// The last success time the file before held for `repo` on this side.
std::optional<double> earlier_success(const std::vector<MetricSample>& previous, const std::string& side,
                                      const std::string& repo) {
    // This looks through the unfiltered old samples, because carried_over has already turned away
    // those of a repository that ran.
    for (const auto& sample : previous) {
        const std::string* s = util::label_of(sample, "side");
        const std::string* r = util::label_of(sample, "repo");
        if (sample.name == kLastSuccess && s && r && *s == side && *r == repo) return sample.value;
    }
    return std::nullopt;
}

// Adds one repository's fresh samples. `previous` must be the old file's samples before filtering,
// or a failed repository would lose its last success time.
void add_repo_samples(std::vector<MetricSample>& out, const RunOutcome& run, const RepoResult& r,
                      const std::vector<MetricSample>& previous) {
    const auto add = [&](const char* name, double value) {
        out.push_back({name, {{"repo", r.repo}, {"side", run.side}}, value});
    };
    const bool ok = r.status == "ok";
    // Success is stamped with the end of the whole run, so the repositories that succeed in one
    // run share the same time. A repository that failed and has no earlier success gets no sample
    // at all, rather than a zero that would read as 1970.
    if (ok) add(kLastSuccess, unix_seconds(run.ended));
    else if (const auto before = earlier_success(previous, run.side, r.repo)) add(kLastSuccess, *before);
    add("tidelane_repo_last_run_success", ok ? 1 : 0);
    add("tidelane_repo_last_run_duration_seconds", r.seconds);
    // A fetch result counts as one bundle or none, judged by its type; a push result brings its
    // own count, taken as 0 when absent.
    const long long bundles = run.side == "fetch" ? (wrote_bundle(r) ? 1 : 0) : r.bundles_processed.value_or(0);
    add("tidelane_repo_last_run_bundles", static_cast<double>(bundles));
    add("tidelane_repo_last_run_parts", static_cast<double>(r.parts));
    add("tidelane_repo_last_run_bytes", static_cast<double>(r.bytes));

    // The record pointer stays null when the manifest holds nothing for this repository, and goes
    // to the helpers below in that form.
    const auto found = run.records.is_object() ? run.records.find(r.repo) : run.records.end();
    const nlohmann::ordered_json* record = found != run.records.end() ? &*found : nullptr;
    // Over a one-way link the fetch side never hears of pushes.
    if (run.one_way != LinkSide::fetch)
        add("tidelane_repo_push_pending",
            std::find(run.unpushed.begin(), run.unpushed.end(), r.repo) != run.unpushed.end() ? 1 : 0);
    if (run.side == "push") add("tidelane_repo_diverged_refs", static_cast<double>(diverged_of(record).size()));
    add("tidelane_repo_lfs_content_missing", uses_lfs(record) ? 1 : 0);
}

// Adds the samples that carry only the side label. After a run that ended early the file has the
// times and a success of 0 but no repository counts, since carried_over has dropped the earlier
// ones.
void add_run_samples(std::vector<MetricSample>& out, const RunOutcome& run) {
    const auto add = [&](const char* name, double value) { out.push_back({name, {{"side", run.side}}, value}); };
    add("tidelane_run_start_timestamp_seconds", unix_seconds(run.started));
    add("tidelane_run_end_timestamp_seconds", unix_seconds(run.ended));
    add("tidelane_run_duration_seconds", run.seconds());
    add("tidelane_run_success", run.failed() ? 0 : 1);
    // A run that ended before its results has no counts to give.
    if (run.failure) return;
    add("tidelane_run_repositories", static_cast<double>(run.results.size()));
    add("tidelane_run_ok_repositories", static_cast<double>(count_ok(run.results)));
    add("tidelane_run_failed_repositories", static_cast<double>(count_errors(run.results)));
}

}  // namespace

std::string run_metrics_text(const RunOutcome& run, std::string_view previous, const std::vector<std::string>& configured) {
    // Parsed once and kept whole: the filter below reads it, and so does the search for earlier
    // successes.
    const std::vector<MetricSample> before = util::read_prometheus_samples(previous);
    std::vector<MetricSample> samples;
    for (const auto& sample : before)
        if (carried_over(sample, run, configured)) samples.push_back(sample);
    for (const auto& r : run.results) add_repo_samples(samples, run, r, before);
    add_run_samples(samples, run);
    // One order whatever the order of the runs that wrote them: by side, then repository.
    const auto key = [](const MetricSample& s) {
        // A missing label counts as empty text, which sorts first. The side's own samples
        // therefore stand before its repositories: ("fetch", ""), ("fetch", "a"), ("push", "").
        const std::string* side = util::label_of(s, "side");
        const std::string* repo = util::label_of(s, "repo");
        return std::make_pair(side ? *side : std::string(), repo ? *repo : std::string());
    };
    // Samples with equal keys keep the order in which they were added, so a repository's metrics
    // do not change places among themselves.
    std::stable_sort(samples.begin(), samples.end(), [&](const MetricSample& a, const MetricSample& b) { return key(a) < key(b); });
    return util::prometheus_text(families(), samples);
}

void write_run_metrics(const std::filesystem::path& file, const RunOutcome& run, const std::vector<std::string>& configured) {
    std::error_code ec;
    // The old text must be in hand before commit replaces the file, since the new text is built
    // from it.
    const std::string previous =
        std::filesystem::exists(file, ec) ? platform::read_regular_file(file, kMostPreviousBytes) : std::string();
    platform::AtomicFile out(file);
    // If building or writing the text throws, the AtomicFile goes out of scope uncommitted and
    // removes its temporary file, and the old metrics stay in place. The sync comes before the
    // commit so that the content is on disk before the rename makes it visible.
    out.write(run_metrics_text(run, previous, configured));
    out.sync();
    out.commit();
}

}  // namespace tidelane
