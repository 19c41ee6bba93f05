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

#include "transfer/incoming_files.h"
#include "transfer/ref_state.h"

namespace tidelane {

// The ref-state files a push of `name` reads: all of them in the repository's own folder, or with
// `only_named` (a one-way link's incoming folder, shared by every repository) those whose header
// names it, and those that cannot be read as any (to be refused by name).
std::vector<std::filesystem::path> ref_state_files(const IncomingFiles& incoming, const std::string& name,
                                                   bool only_named);

// Whether any of them is one that the local repository has not taken yet (by file name; no git
// runs), whatever manifest.json says.
bool has_new_ref_states(const std::vector<std::filesystem::path>& ref_states, const std::filesystem::path& local_repo);

struct RefStateRun {
    long long bundles_fetched = 0;
    bool applied = false;              // whether this run set the local refs to a state
    std::optional<RefState> current;   // the newest state ever applied (this run's, or an earlier one)
    std::vector<std::string> refused;  // "<file> (<reason>)": damaged, unsigned, foreign, unusable
    std::vector<std::string> missing;  // bundles (or parts) that newer states need and that have not arrived
    std::vector<long long> gaps;       // sequence numbers that newer states build on and that never came
    std::optional<RefMap> local_refs;  // the local repository's refs after this run, when it set any
};

struct IncomingScope {
    const IncomingFiles& files;
    bool only_named = false;  // see ref_state_files
    bool renamed = false;     // a transfer may have renamed the files (see take_bundle)
};

// Applies what is new among the ref states of the scope (chosen as ref_state_files does) to
// `local_repo`. With `allowed_signers`, only states that a key of it signed are used, and only
// bundles that such a state names by hash, or that a key signed. With `lfs`, a state's LFS archive
// is stored like its bundle (a state whose archive is missing or refused is not usable), and the
// refs move only when every LFS pointer they newly reach has its object in the local store.
RefStateRun apply_ref_states(const std::string& name, const std::filesystem::path& local_repo,
                             const IncomingScope& scope, const std::filesystem::path& work_dir,
                             const std::optional<std::filesystem::path>& allowed_signers, spdlog::logger& log,
                             bool lfs = false);

}  // namespace tidelane
