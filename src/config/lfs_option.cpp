/*
 * Decides whether Git LFS contents are wanted, per repository and once for the whole
 * configuration. git lfs is probed only when some entry of repos ends up with it on.
 */
#include "config/lfs_option.h"

#include <fmt/format.h>

#include <string>

#include "config/true_or_false.h"
#include "errors.h"
#include "git/git_lfs.h"

namespace tidelane {

bool lfs_enabled(const SyncConfig& cfg, const RepoConfig& repo) {
    return true_or_false(repo, "lfs", "lfs").value_or(true_or_false(cfg, "lfs", "lfs").value_or(false));
}

void check_lfs_option(const SyncConfig& cfg) {
    const bool top = true_or_false(cfg, "lfs", "lfs").value_or(false);
    bool wanted = false;
    const auto repos = cfg.find("repos");
    if (repos != cfg.end() && repos->is_array()) {
        // true_or_false stands left of || so that it runs for each entry; the other way round, one
        // enabled repository would hide a bad value in a later one.
        for (std::size_t i = 0; i < repos->size(); ++i)
            wanted = true_or_false((*repos)[i], "lfs", fmt::format("repos[{}].lfs", i + 1)).value_or(top) || wanted;
    }
    if (!wanted) return;
    if (const auto problem = git_lfs_missing())
        throw ConfigError(fmt::format(
            "lfs: true이지만 git lfs를 실행할 수 없습니다 ({}). git-lfs를 설치하세요 "
            "(Debian/Ubuntu: apt-get install git-lfs, Windows: Git for Windows 설치 시 Git LFS 포함)",
            *problem));
}

}  // namespace tidelane
