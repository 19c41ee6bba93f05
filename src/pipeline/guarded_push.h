#pragma once
// The push to the closed remote, guarded so that work done inside the closed network is never
// erased unasked. Branches and tags go in one push each, without force: git and the remote then
// refuse every update that is no fast-forward or that races another push, and the normal cycle
// costs what a forced push did. Each refused ref is looked up in one listing of the remote. It is
// this system's own to move when the remote holds there an object the local repository holds
// (upstream history, e.g. after upstream rewrote a branch); otherwise it is closed-side work, and
// `on_diverged` decides. Every update past a refusal carries a lease on the value seen, so a push
// that lands meanwhile is never overwritten but left for the next run.
#include <spdlog/logger.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "types.h"

namespace tidelane {

struct GuardedPush {
    std::vector<DivergedRef> diverged;
    std::vector<std::string> left_for_next_run;  // refs whose lease the remote broke meanwhile
};

// GitError when git or the remote failed otherwise (the caller may try once more: every step
// reads the remote afresh, and a commit kept already is not kept twice). `work_dir` is this
// program's own folder for the repository.
GuardedPush guarded_push(const std::string& name, const std::filesystem::path& local_repo, const GitRemote& remote,
                         DivergedPolicy policy, const std::filesystem::path& work_dir, spdlog::logger& log);

}  // namespace tidelane
