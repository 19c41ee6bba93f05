#include "pipeline/guarded_push.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "errors.h"
#include "git/git_bundle.h"
#include "git/git_push.h"
#include "git/git_runner.h"
#include "platform/file_tree.h"
#include "util/local_clock.h"
#include "util/short_list.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBranches = "refs/heads/";
constexpr std::string_view kKeptPrefix = "refs/heads/tidelane-kept/";

using IdOf = std::unordered_map<std::string, std::string>;

IdOf index_of(const RefMap& refs) {
    IdOf ids;
    for (const auto& [ref, id] : refs) ids.emplace(ref, id);
    return ids;
}

std::string short_id(const std::string& id) { return id.substr(0, 12); }

// Branch `branch` ("main", "feature/x") kept at `stamp` ("20261217_093000").
std::string kept_branch_name(const std::string& branch, const std::string& stamp) {
    return fmt::format("{}{}/{}", kKeptPrefix, branch, stamp);
}

// A closed-side branch tip to keep, and where the push found it.
struct ToKeep {
    std::string ref;
    std::string seen;
};

// The moves a guarded push makes past a refusal, each leased on what the remote held.
struct Moves {
    std::vector<std::string> refspecs;
    std::vector<Lease> leases;
    void add(const std::string& ref, const std::string& expected) {
        refspecs.push_back(ref + ":" + ref);
        leases.push_back({ref, expected});
    }
};

// Takes each branch tip into a scratch repository that borrows the local repository's objects
// (so the local repository keeps holding upstream history alone, which is what tells ours from
// theirs) and pushes it to a kept branch, unless one at that commit exists already. Returns the
// kept ones with the commit kept: what the lease of the move then expects.
std::vector<DivergedRef> keep_branches(const std::string& name, const fs::path& local_repo, const GitRemote& remote,
                                       const std::vector<ToKeep>& tips, const RefMap& listing,
                                       const fs::path& work_dir, spdlog::logger& log) {
    const fs::path scratch = work_dir / "kept.git";
    platform::remove_tree(scratch);
    git_init_borrowing(scratch, local_repo);
    std::vector<std::string> fetch_specs;
    for (std::size_t i = 0; i < tips.size(); ++i) fetch_specs.push_back(fmt::format("+{}:refs/kept/{}", tips[i].ref, i));
    git_fetch_refs(scratch, remote, fetch_specs);
    const IdOf fetched = index_of(git_get_refs(scratch));

    const std::string stamp = util::format_local(util::local_now(), "%Y%m%d_%H%M%S");
    const IdOf closed = index_of(listing);
    std::vector<DivergedRef> kept;
    std::vector<std::string> push_specs;
    std::vector<Lease> leases;
    for (std::size_t i = 0; i < tips.size(); ++i) {
        const auto it = fetched.find(fmt::format("refs/kept/{}", i));
        if (it == fetched.end()) continue;
        const std::string branch = tips[i].ref.substr(kBranches.size());
        const std::string prefix = std::string(kKeptPrefix) + branch + "/";
        DivergedRef d{tips[i].ref, it->second, "kept", ""};
        for (const auto& [ref, id] : listing)
            if (id == d.commit && ref.starts_with(prefix)) d.kept_as = ref;
        if (d.kept_as.empty()) {
            d.kept_as = kept_branch_name(branch, stamp);
            // Two runs within one second: the later one's branch gets a number.
            for (int n = 2; closed.count(d.kept_as); ++n) d.kept_as = kept_branch_name(branch, fmt::format("{}_{}", stamp, n));
            push_specs.push_back(fmt::format("refs/kept/{}:{}", i, d.kept_as));
            leases.push_back({d.kept_as, ""});
        }
        kept.push_back(std::move(d));
    }
    std::unordered_set<std::string> not_made;
    for (const auto& pushed : git_push_refs(scratch, remote, push_specs, leases)) {
        if (!pushed.refused()) continue;
        log.warn(fmt::format("[{}] 보존 브랜치를 만들지 못해 다음 실행에서 다시 합니다: {} ({})", name, pushed.ref,
                             pushed.summary));
        not_made.insert(pushed.ref);
    }
    std::erase_if(kept, [&](const DivergedRef& d) { return not_made.count(d.kept_as) > 0; });
    platform::remove_tree(scratch);
    return kept;
}

}  // namespace


GuardedPush guarded_push(const std::string& name, const fs::path& local_repo, const GitRemote& remote,
                         DivergedPolicy policy, const fs::path& work_dir, spdlog::logger& log) {
    log.info(fmt::format("Push all → {}", _mask_url(remote.url)));
    std::vector<PushedRef> refused;
    const auto push_pattern = [&](const char* refspec) {
        for (auto& pushed : git_push_refs(local_repo, remote, {refspec}))
            if (pushed.refused()) refused.push_back(std::move(pushed));
    };
    push_pattern("refs/heads/*:refs/heads/*");
    // Refused branches may leave the remote empty, and git refuses a push of no tags to an empty
    // remote: the local refs, needed below anyway, tell whether there are tags to push.
    IdOf local;
    if (!refused.empty()) local = index_of(git_get_refs(local_repo));
    const auto has_tags = [&] {
        return std::any_of(local.begin(), local.end(), [](const auto& e) { return e.first.starts_with("refs/tags/"); });
    };
    if (refused.empty() || has_tags()) push_pattern("refs/tags/*:refs/tags/*");
    GuardedPush result;
    if (refused.empty()) return result;
    if (local.empty()) local = index_of(git_get_refs(local_repo));

    const RefMap listing = git_ls_remote(local_repo, remote);
    const IdOf closed = index_of(listing);
    std::vector<std::string> seen_ids;
    for (const auto& pushed : refused)
        if (const auto it = closed.find(pushed.ref); it != closed.end()) seen_ids.push_back(it->second);
    const auto held_list = git_present_objects(local_repo, seen_ids);
    const std::unordered_set<std::string> held(held_list.begin(), held_list.end());

    Moves moves;
    std::vector<ToKeep> to_keep;
    std::vector<DivergedRef> overwritten;
    for (const auto& pushed : refused) {
        const auto mine = local.find(pushed.ref);
        if (mine == local.end()) continue;
        const auto at = closed.find(pushed.ref);
        const std::string seen = at == closed.end() ? std::string() : at->second;
        if (seen == mine->second) continue;  // another push got it there meanwhile
        if (seen.empty() || held.count(seen)) {
            moves.add(pushed.ref, seen);
            continue;
        }
        const bool branch = pushed.ref.starts_with(kBranches);
        if (policy == DivergedPolicy::force) {
            moves.add(pushed.ref, seen);
            overwritten.push_back({pushed.ref, seen, "overwritten", ""});
        } else if (policy == DivergedPolicy::keep && branch) {
            to_keep.push_back({pushed.ref, seen});
        } else {
            // A tag re-made inside the closed network stays what the closed side made it.
            DivergedRef d{pushed.ref, seen, policy == DivergedPolicy::skip ? "skipped" : "left", ""};
            log.warn(fmt::format("[{}] 폐쇄망에서만 바뀐 ref를 그대로 둡니다 (on_diverged: {}; upstream: {}): {}", name,
                                 policy == DivergedPolicy::skip ? "skip" : "keep", short_id(mine->second),
                                 diverged_text(d)));
            result.diverged.push_back(std::move(d));
        }
    }
    if (!to_keep.empty()) {
        for (auto& d : keep_branches(name, local_repo, remote, to_keep, listing, work_dir, log)) {
            moves.add(d.ref, d.commit);
            log.warn(fmt::format("[{}] 폐쇄망에서만 만든 커밋을 보존 브랜치에 남기고 upstream을 따릅니다: {}", name,
                                 diverged_text(d)));
            result.diverged.push_back(std::move(d));
        }
    }

    std::vector<std::string> failed;
    std::string git_said;
    std::unordered_set<std::string> not_moved;
    for (const auto& pushed : git_push_refs(local_repo, remote, moves.refspecs, moves.leases)) {
        if (!pushed.refused()) continue;
        not_moved.insert(pushed.ref);
        if (pushed.lease_broken()) {
            log.info(fmt::format("[{}] 확인한 뒤 폐쇄망에서 바뀌어 다음 실행에서 처리합니다: {}", name, pushed.ref));
            result.left_for_next_run.push_back(pushed.ref);
        } else {
            failed.push_back(fmt::format("{} {}", pushed.ref, pushed.summary));
            if (git_said.empty()) git_said = pushed.git_said;
        }
    }
    for (auto& d : overwritten) {
        if (not_moved.count(d.ref)) continue;
        log.warn(fmt::format("[{}] 폐쇄망에서만 있던 커밋을 덮어썼습니다 (on_diverged: force): {}", name, diverged_text(d)));
        result.diverged.push_back(std::move(d));
    }
    std::sort(result.diverged.begin(), result.diverged.end(),
              [](const DivergedRef& a, const DivergedRef& b) { return a.ref < b.ref; });
    if (!failed.empty()) throw GitError(fmt::format("git push 실패: {}\n{}", util::join_shortened(failed), git_said));
    return result;
}

}  // namespace tidelane
