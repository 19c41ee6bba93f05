#include "config/lfs_option.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "errors.h"
#include "git/git_lfs.h"

namespace tidelane {
namespace {

// The `lfs` value of a mapping: nothing when not set; a ConfigError naming `shown` unless true or false.
std::optional<bool> lfs_flag(const nlohmann::ordered_json& holder, const std::string& shown) {
    const auto it = holder.is_object() ? holder.find("lfs") : holder.end();
    if (it == holder.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw ConfigError(fmt::format("설정 값이 올바르지 않습니다: {} (true 또는 false여야 합니다)", shown));
    return it->get<bool>();
}

}  // namespace

bool lfs_enabled(const SyncConfig& cfg, const RepoConfig& repo) {
    return lfs_flag(repo, "lfs").value_or(lfs_flag(cfg, "lfs").value_or(false));
}

void check_lfs_option(const SyncConfig& cfg) {
    const bool top = lfs_flag(cfg, "lfs").value_or(false);
    bool wanted = false;
    const auto repos = cfg.find("repos");
    if (repos != cfg.end() && repos->is_array()) {
        for (std::size_t i = 0; i < repos->size(); ++i)
            wanted = lfs_flag((*repos)[i], fmt::format("repos[{}].lfs", i + 1)).value_or(top) || wanted;
    }
    if (!wanted) return;
    if (const auto problem = git_lfs_missing())
        throw ConfigError(fmt::format(
            "lfs: true이지만 git lfs를 실행할 수 없습니다 ({}). git-lfs를 설치하세요 "
            "(Debian/Ubuntu: apt-get install git-lfs, Windows: Git for Windows 설치 시 Git LFS 포함)",
            *problem));
}

}  // namespace tidelane
