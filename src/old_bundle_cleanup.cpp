/*
 * Works out how old a bundle may grow from the configuration, and deletes bundles last written
 * before a cut-off the caller supplies. Ages and times are both counted in microseconds, and file
 * times are converted to local time before they are compared, so the cut-off must be local time
 * too.
 */
#include "old_bundle_cleanup.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "errors.h"
#include "logging.h"

namespace tidelane {
namespace {

constexpr double kDefaultAgeDays = 30;
// Beyond this the cut-off no longer fits the clock's count.
constexpr double kMaxAgeDays = 100'000'000;

util::LocalMicros modification_time(const std::filesystem::path& file) {
    const auto written = std::filesystem::last_write_time(file);
    return util::local_micros(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written)));
}

// The size test comes first because the subtraction would wrap for a name shorter than the suffix.
// The match is case-sensitive.
bool is_bundle_name(const std::string& name) {
    static const std::string suffix = ".bundle";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

util::LocalMicros max_bundle_age(const SyncConfig& cfg) {
    const auto it = cfg.find("max_bundle_age_days");
    // A missing key means the default of 30 days; a key that is present but not a number is an
    // error.
    if (it == cfg.end()) return static_cast<util::LocalMicros>(kDefaultAgeDays) * util::kMicrosPerDay;
    // A value of another type becomes NAN, so the finite test below rejects it together with
    // out-of-range numbers.
    const double days = it->is_number() ? it->get<double>() : NAN;
    if (!std::isfinite(days) || std::fabs(days) > kMaxAgeDays)
        throw ConfigError(
            fmt::format("max_bundle_age_days는 일 수를 나타내는 숫자여야 합니다: {}", it->dump()));
    // Rounded to whole microseconds, an exact half to even (the default rounding mode).
    return static_cast<util::LocalMicros>(std::nearbyint(days * static_cast<double>(util::kMicrosPerDay)));
}

int remove_bundles_older_than(const std::filesystem::path& bundles_root, util::LocalMicros cutoff,
                              bool dry_run) {
    // recursive_directory_iterator throws on a missing folder, so that case returns 0 first.
    if (!std::filesystem::exists(bundles_root)) return 0;
    // Listed whole first, so that deleting does not disturb the walk.
    std::vector<std::filesystem::path> bundles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bundles_root)) {
        if (entry.is_regular_file() && is_bundle_name(entry.path().filename().string()))
            bundles.push_back(entry.path());
    }
    auto log = logging::get("tidelane.fetcher");
    int count = 0;
    for (const auto& bundle : bundles) {
        const util::LocalMicros written = modification_time(bundle);
        // A bundle written exactly at the cut-off is kept.
        if (written >= cutoff) continue;
        log->info(fmt::format("오래된 번들 삭제: {} (수정일: {})", bundle.filename().string(),
                              util::format_local_seconds_micros(written)));
        // This overload throws when deletion fails, which ends the run with the earlier bundles
        // already gone. A dry run skips only this call, so its count includes every bundle that
        // qualifies.
        if (!dry_run) std::filesystem::remove(bundle);
        ++count;
    }
    if (count > 0) log->info(fmt::format("오래된 번들 {}개 삭제 완료", count));
    return count;
}

}  // namespace tidelane
