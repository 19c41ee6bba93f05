/*
 * Works out which bundles are still to be carried, from a folder's files and the manifest record.
 * The selection works on names alone and takes "later" to mean further along the list, so it
 * depends on candidates arriving in the ascending order that list_bundle_candidates produces.
 * Ordering by modification time is a separate step on paths.
 */
#include "transfer/bundle_selection.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "platform/folder_listing.h"
#include "transfer/bundle_file.h"

namespace tidelane {
namespace fs = std::filesystem;

std::vector<fs::path> list_bundle_candidates(const fs::path& bundle_dir) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (const auto& entry : platform::list_folder(bundle_dir)) {
        const std::string name = entry.path.filename().string();
        // A link is never a bundle: it could bring in any file of the machine.
        if (is_bundle_name(name) && entry.kind == platform::FolderEntry::Kind::regular)
            found.emplace_back(bundle_name_key(name), entry.path);
    }
    // Compares the keys alone, so on Windows names differing in letter case sort together.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& [key, path] : found) paths.push_back(std::move(path));
    return paths;
}

bool awaits_push_of(const nlohmann::ordered_json* record) {
    if (!record || !record->is_object() || record->empty()) return false;
    const auto pushed = record->find("pushed");
    // A record without "pushed", or with an empty value there, still waits; any other value counts
    // as pushed.
    return pushed == record->end() || is_empty_value(*pushed);
}

std::vector<std::string> select_pending_bundles(const nlohmann::ordered_json* record,
                                                const std::vector<std::string>& candidate_names) {
    if (!record || !record->is_object() || record->empty()) return candidate_names;

    // The unusable records for which awaits_push_of also returns false have already returned
    // above, so its negation here really means pushed.
    const bool is_pushed = !awaits_push_of(record);
    const auto last = record->find("last_bundle_file");
    const bool has_last = last != record->end() && !is_empty_value(*last);
    // A name that is no text can match no file.
    const std::string last_name = has_last && last->is_string() ? last->get<std::string>() : std::string();
    const auto match = has_last && last->is_string()
                           ? std::find(candidate_names.begin(), candidate_names.end(), last_name)
                           : candidate_names.end();

    if (is_pushed) {
        // Without the last bundle in the list there is no point to continue from, so nothing is
        // chosen. With a, b, c and last b, the result is c.
        if (match == candidate_names.end()) return {};
        return {std::next(match), candidate_names.end()};
    }
    // Not yet pushed: the recorded bundle goes again by itself, so a, b, c with last b gives b. If
    // it is not listed, all candidates are returned.
    if (match != candidate_names.end()) return {*match};
    return candidate_names;
}

std::vector<fs::path> order_by_mtime(std::vector<fs::path> bundles) {
    std::vector<std::pair<fs::file_time_type, fs::path>> timed;
    timed.reserve(bundles.size());
    // Times are read once, before sorting, so a file touched meanwhile cannot upset the
    // comparisons. A file that has vanished makes last_write_time throw.
    for (auto& path : bundles) timed.emplace_back(fs::last_write_time(path), std::move(path));
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> ordered;
    ordered.reserve(timed.size());
    for (auto& [time, path] : timed) ordered.push_back(std::move(path));
    return ordered;
}

}  // namespace tidelane
