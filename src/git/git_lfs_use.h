#pragma once
// Whether a repository's history uses Git LFS: bundles carry its pointer files, never the
// contents, so the fetch side must say so rather than deliver pointers silently.
#include <filesystem>
#include <string_view>

#include "types.h"

namespace tidelane {

// Whether a top-level `.gitattributes` of any of `refs`' tips assigns `filter=lfs`. Each distinct
// tip and each distinct attributes file is read once, in two git runs whatever the number of refs.
bool git_tips_use_lfs(const std::filesystem::path& repo_path, const RefMap& refs);

// Whether the text of a `.gitattributes` file assigns `filter=lfs` to some pattern (a comment
// line does not).
bool assigns_lfs_filter(std::string_view attributes);

}  // namespace tidelane
