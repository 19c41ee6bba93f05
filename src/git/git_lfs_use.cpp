/*
 * Finds out whether the tip commits of a set of refs turn on Git LFS. git_tips_use_lfs turns the
 * tips into a list of attributes blobs, has one cat-file run print them all, and hands the joined
 * text to assigns_lfs_filter, which scans it line by line.
 */
#include "git/git_lfs_use.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "git/git_bundle.h"
#include "git/git_runner.h"
#include "util/text.h"

namespace tidelane {

bool git_tips_use_lfs(const std::filesystem::path& repo_path, const RefMap& refs) {
    std::unordered_set<std::string> tips;
    std::vector<std::string> attribute_paths;
    for (const auto& [ref, id] : refs)
        if (tips.insert(id).second) attribute_paths.push_back(id + ":.gitattributes");
    if (attribute_paths.empty()) return false;
    // Most tips share one attributes file: each distinct one is read once.
    std::unordered_set<std::string> seen;
    std::string input;
    for (const auto& blob : git_present_objects(repo_path, attribute_paths))
        if (seen.insert(blob).second) input += blob + "\n";
    // Without any attributes file at the tips there is nothing to ask git, so the second run is
    // skipped.
    if (input.empty()) return false;
    const auto result = _run_git({"cat-file", "--batch"}, repo_path.string(), kGitTimeLimit,
                                 {.input = input, .env = {}, .secrets = {}, .failure_is_error = true});
    // The header lines between the files ("<id> blob <size>") cannot assign an attribute.
    return assigns_lfs_filter(result.stdout_text);
}

bool assigns_lfs_filter(std::string_view attributes) {
    for (std::string_view line : util::split_lines(attributes)) {
        line = util::trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The pattern, then attributes separated by blanks.
        std::size_t at = line.find_first_of(" \t");
        // The search begins after the first blank, so the pattern itself is never compared. For
        // "*.bin filter=lfs -text", at is 5, start 6 and the next at 16, which cuts out exactly
        // "filter=lfs".
        while (at != std::string_view::npos) {
            const std::size_t start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            at = line.find_first_of(" \t", start);
            if (line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start) == "filter=lfs")
                return true;
        }
    }
    return false;
}

}  // namespace tidelane
