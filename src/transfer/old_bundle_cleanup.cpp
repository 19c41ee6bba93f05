#include "transfer/old_bundle_cleanup.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "errors.h"
#include "log/logging.h"
#include "platform/folder_listing.h"
#include "transfer/bundle_file.h"
#include "transfer/lfs_archive.h"
#include "transfer/ref_state.h"
#include "util/failure_text.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

util::LocalMicros modification_time(const std::filesystem::path& file) {
    const auto written = std::filesystem::last_write_time(file);
    return util::local_micros(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written)));
}

// The name of the folder right below the root that holds the bundle; empty for one in the root.
std::string repo_of(const std::filesystem::path& root, const std::filesystem::path& bundle) {
    const auto relative = bundle.lexically_relative(root);
    return std::distance(relative.begin(), relative.end()) > 1 ? relative.begin()->string() : std::string();
}

// The name of the newest full bundle in `folder` (names order the bundles of one folder by their
// making), or "" when it has none. Headers are read newest first, only until the first full one.
std::string newest_full_bundle(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& all,
                               const std::string& full_suffix) {
    std::vector<std::filesystem::path> here;
    for (const auto& bundle : all)
        if (bundle.parent_path() == folder) here.push_back(bundle);
    std::sort(here.begin(), here.end(), [](const auto& a, const auto& b) { return a.filename() > b.filename(); });
    for (const auto& bundle : here)
        if (bundle.filename().string().ends_with(full_suffix) || is_full_bundle(bundle))
            return bundle.filename().string();
    return {};
}

// Deletes the file with its checksum and signature; false, with one warning, when another program
// holds one of them (most likely): the next run deletes it.
bool remove_or_defer(const fs::path& file, spdlog::logger& log) {
    try {
        remove_bundle(file);
        return true;
    } catch (const fs::filesystem_error& e) {
        log.warn(fmt::format("파일을 삭제하지 못해 다음 실행으로 미룹니다: {}: {}", e.path1().string(),
                             util::reason_text(e.code())));
        return false;
    }
}

// Ref states go by the bundles' age rule, but the newest of a folder stays whatever its age: it
// holds the repository's current refs and the count its next transfer goes on from.
void remove_old_ref_states(const fs::path& root, std::vector<fs::path> states, util::LocalMicros cutoff, bool dry_run,
                           const std::function<bool(const std::string& repo)>& awaits_push, spdlog::logger& log) {
    std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) {
        return a.parent_path() != b.parent_path() ? a.parent_path() < b.parent_path() : a.filename() < b.filename();
    });
    for (size_t i = 0; i < states.size(); ++i) {
        const bool newest = i + 1 == states.size() || states[i + 1].parent_path() != states[i].parent_path();
        if (newest || modification_time(states[i]) >= cutoff) continue;
        if (awaits_push && awaits_push(repo_of(root, states[i]))) continue;
        if (!dry_run) remove_or_defer(states[i], log);
    }
}

}  // namespace

int remove_bundles_older_than(const std::filesystem::path& bundles_root, util::LocalMicros cutoff,
                              bool dry_run, const std::function<bool(const std::string& repo)>& awaits_push,
                              const std::string& extension) {
    std::error_code ec;
    if (fs::symlink_status(bundles_root, ec).type() == fs::file_type::not_found) return 0;
    ensure_real_folder(bundles_root);
    // Listed whole first, so that deleting does not disturb the walk. Links are neither followed
    // nor taken for bundles, so nothing outside the folder is touched.
    std::vector<fs::path> bundles;
    std::vector<fs::path> states;
    for (std::vector<fs::path> folders{bundles_root}; !folders.empty();) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        for (const auto& entry : platform::list_folder(folder)) {
            if (entry.kind == platform::FolderEntry::Kind::folder) folders.push_back(entry.path);
            if (entry.kind != platform::FolderEntry::Kind::regular) continue;
            const std::string name = entry.path.filename().string();
            if (bundle_name_key(name).ends_with("." + extension) || is_lfs_archive_name(name)) bundles.push_back(entry.path);
            if (is_ref_state_name(name)) states.push_back(entry.path);
        }
    }
    auto log = logging::get("tidelane.fetcher");
    // A full bundle carries every ref, so whatever came before it in its folder is no longer needed.
    std::map<fs::path, std::string> newest_full;
    const auto superseded = [&](const fs::path& bundle) {
        auto it = newest_full.find(bundle.parent_path());
        if (it == newest_full.end())
            it = newest_full
                     .emplace(bundle.parent_path(), newest_full_bundle(bundle.parent_path(), bundles, "_full." + extension))
                     .first;
        return bundle.filename().string() < it->second;
    };
    int count = 0;
    for (const auto& bundle : bundles) {
        const util::LocalMicros written = modification_time(bundle);
        if (written >= cutoff) continue;
        const std::string shown_time = util::format_local_seconds_micros(written);
        if (awaits_push && awaits_push(repo_of(bundles_root, bundle)) && !superseded(bundle)) {
            log->info(fmt::format("아직 push되지 않아 오래된 번들을 남겨 둡니다: {} (수정일: {})",
                                  bundle.filename().string(), shown_time));
            continue;
        }
        log->info(fmt::format("오래된 번들 삭제: {} (수정일: {})", bundle.filename().string(), shown_time));
        if (!dry_run && !remove_or_defer(bundle, *log)) continue;
        ++count;
    }
    if (count > 0) log->info(fmt::format("오래된 번들 {}개 삭제 완료", count));
    remove_old_ref_states(bundles_root, states, cutoff, dry_run, awaits_push, *log);
    return count;
}

int remove_transfers_beyond(const fs::path& bundle_dir, long long keep, bool dry_run) {
    std::vector<std::string> states;
    std::vector<std::string> names;
    for (const auto& entry : platform::list_folder(bundle_dir)) {
        if (entry.kind != platform::FolderEntry::Kind::regular) continue;
        const std::string name = entry.path.filename().string();
        names.push_back(name);
        if (is_ref_state_name(name)) states.push_back(name);
    }
    if (states.size() <= static_cast<std::size_t>(keep)) return 0;
    // Named "<repository>_<YYYYmmdd_HHMMSS>" and then the kind, so the names order the transfers.
    std::sort(states.begin(), states.end());
    states.resize(states.size() - static_cast<std::size_t>(keep));
    auto log = logging::get("tidelane.fetcher");
    int count = 0;
    for (const auto& state : states) {
        const std::string stem = state.substr(0, state.size() - 5);
        for (const auto& name : names) {
            const bool data = name.starts_with(stem + ".") || name.starts_with(stem + "_");
            if (!data || name.ends_with(".sha256") || name.ends_with(".sig")) continue;
            log->info(fmt::format("보관 개수를 넘은 전송 파일 삭제: {}", name));
            if (!dry_run) remove_or_defer(bundle_dir / util::path_of(name), *log);
        }
        ++count;
    }
    return count;
}

}  // namespace tidelane
