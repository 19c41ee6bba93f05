#pragma once
// The push side's use of ref states: the repository's transfers taken in order of their sequence
// numbers (never of file times or names), each one's bundle fetched when its objects are not here
// yet, and the local refs set, in one transaction, to the newest state whose every object is
// present. The refs come only from the ref state, never from manifest.json; a state not newer than
// what this side applied is never applied.
#include <spdlog/logger.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "transfer/ref_state.h"

namespace tidelane {

// Whether the folder holds any ref state (then the push goes by them).
bool has_ref_states(const std::filesystem::path& bundle_dir);

// Whether the folder holds a ref state that the local repository has not taken yet (by file
// name; no git runs), whatever manifest.json says.
bool has_new_ref_states(const std::filesystem::path& bundle_dir, const std::filesystem::path& local_repo);

struct RefStateRun {
    long long bundles_fetched = 0;
    std::optional<RefState> applied;   // the state the local refs were set to in this run
    std::optional<RefState> current;   // the newest state ever applied (this run's, or an earlier one)
    std::vector<std::string> refused;  // "<file> (<reason>)": damaged, unsigned, foreign, unusable
    std::vector<std::string> missing;  // bundles that newer states need and that have not arrived
    std::optional<RefMap> local_refs;  // the local repository's refs after this run, when it set any
};

// Applies what is new among the ref states of `bundle_dir` to `local_repo`. With
// `allowed_signers`, only states and bundles that a key of it signed are used.
RefStateRun apply_ref_states(const std::string& name, const std::filesystem::path& local_repo,
                             const std::filesystem::path& bundle_dir, const std::filesystem::path& work_dir,
                             const std::optional<std::filesystem::path>& allowed_signers, spdlog::logger& log);

}  // namespace tidelane
