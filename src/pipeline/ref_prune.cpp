#include "pipeline/ref_prune.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "git/git_bundle.h"
#include "git/git_push.h"
#include "util/short_list.h"

namespace tidelane {

RefMap prune_refs(const std::string& name, const std::filesystem::path& local_repo, const GitRemote& remote,
                  const RefMap& state_refs, RefMap local_refs, bool prune, spdlog::logger& log) {
    RefWalk listed(state_refs);
    RefMap gone;
    std::vector<std::string> names;
    for (const auto& entry : local_refs)
        if (listed.find(entry.first) == RefWalk::npos) {
            gone.push_back(entry);
            names.push_back(entry.first);
        }
    if (gone.empty()) return local_refs;
    if (!prune) {
        log.info(fmt::format("[{}] upstream에서 삭제된 ref {}개는 prune이 꺼져 있어 남겨 둡니다: {}", name, gone.size(),
                             util::join_shortened(names)));
        return local_refs;
    }
    std::vector<std::string> deleted;
    std::vector<std::string> elsewhere;
    for (const auto& [ref, id] : gone) {
        // Only branches and tags are pushed; other refs live in the local repository alone.
        if (!ref.starts_with("refs/heads/") && !ref.starts_with("refs/tags/")) continue;
        if (git_push_delete_leased(local_repo, remote, ref, id))
            deleted.push_back(ref);
        else
            elsewhere.push_back(ref);
    }
    if (!elsewhere.empty()) {
        // A push cut short leaves the remote at an older upstream value than the local one; that is
        // still this system's own, told apart from closed-side work as the guarded push tells it:
        // the local repository holds upstream history only.
        const RefMap listing = git_ls_remote(local_repo, remote);
        const RefIndex closed(listing);
        std::vector<std::string> seen_ids;
        for (const auto& ref : elsewhere)
            if (const auto id = closed.id_of(ref)) seen_ids.push_back(*id);
        const auto held_list = git_present_objects(local_repo, seen_ids);
        const std::unordered_set<std::string> held(held_list.begin(), held_list.end());
        for (const auto& ref : elsewhere) {
            const auto id = closed.id_of(ref);
            if (id && held.count(*id) && git_push_delete_leased(local_repo, remote, ref, *id))
                deleted.push_back(ref);
            else
                log.info(fmt::format("[{}] 폐쇄망 쪽에서 바뀌었거나 이미 없어 삭제하지 않습니다: {}", name, ref));
        }
    }
    // Either way this system stops carrying them: what the closed side did with one stays its own.
    git_delete_refs(local_repo, gone);
    if (!deleted.empty())
        log.info(fmt::format("[{}] upstream에서 삭제된 ref를 지웠습니다: {}", name, util::join_shortened(deleted)));
    const std::unordered_set<std::string_view> gone_names(names.begin(), names.end());
    std::erase_if(local_refs, [&](const auto& entry) { return gone_names.count(entry.first) > 0; });
    return local_refs;
}

}  // namespace tidelane
