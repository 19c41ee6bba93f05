/*
 * Brings each selected repository's mirror up to date from its pending bundles and pushes it to
 * the remote. run() isolates repositories from one another: an exception out of _push_repo becomes
 * an error result and a manifest record, and the loop goes on. Within a repository the pending
 * bundles are chosen, applied to a local bare repository, pushed, and only then is success written
 * to the manifest. The set of fetched file names ties these steps together, since it decides
 * whether to push and which bundles are reported as unapplied.
 */
#include "pusher.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "bundle_selection.h"
#include "errors.h"
#include "git_bundle.h"
#include "logging.h"
#include "platform/interrupt.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::get("tidelane.pusher"); }

RepoResult ok_result(const std::string& name, long long processed) {
    RepoResult r;
    r.repo = name;
    r.status = "ok";
    r.bundles_processed = processed;
    return r;
}

}  // namespace

// The header declares cfg before pat and manifest, and members are initialised in that order. Both
// read the member cfg because the parameter c has already been moved from.
Pusher::Pusher(SyncConfig c, bool d, std::optional<std::string> t)
    : cfg(std::move(c)),
      dry_run(d),
      target_repo(std::move(t)),
      pat(get_pat(cfg)),
      manifest(config_folder(cfg, "shared_folder")) {}

// Results gather in a member, so a second call on the same object would append to those of the
// first.
std::vector<RepoResult> Pusher::run() {
    const auto log = logger();
    const auto entries = select_repos(cfg, target_repo);
    if (entries.empty()) {
        log->error(fmt::format("repo를 찾을 수 없습니다: {}", target_repo.value_or("")));
        return results;
    }

    log->info(fmt::format("=== Push 시작 ({} repos) ===", entries.size()));
    for (const auto& selected : entries) {
        // Checked between repositories, so an interrupt noticed here leaves the next one
        // untouched.
        platform::throw_if_interrupted();
        std::optional<std::string> failure;
        try {
            results.push_back(_push_repo(*selected.entry));
        } catch (const platform::Interrupted&) {
            // This handler must stay ahead of the general one: an interrupt ends the whole run and
            // is not recorded as this repository's failure.
            throw;
        } catch (const std::exception& e) {
            // Only the text is kept here; the handling follows after the try block, where an
            // exception from the manifest leaves run() instead of being swallowed.
            failure = e.what();
        }
        if (failure) {
            // An entry without a text name has no record; its failure is shown under "".
            const std::string name = selected.name.value_or("");
            log->error(fmt::format("repo '{}' push 실패: {}", name, *failure));
            RepoResult r;
            r.repo = name;
            r.status = "error";
            r.error = *failure;
            results.push_back(std::move(r));
            // Not caught: a failure that cannot be recorded must not pass for a handled one.
            manifest.update_repo_push(name, *failure);
        }
    }
    const auto ok = std::count_if(results.begin(), results.end(), [](const RepoResult& r) { return r.status == "ok"; });
    log->info(fmt::format("=== Push 완료 ({}/{} 성공) ===", ok, results.size()));
    return results;
}

RepoResult Pusher::_push_repo(const RepoConfig& repo_cfg) {
    const auto log = logger();
    const std::string name = repo_text(repo_cfg, "name");
    const std::string remote_url = repo_text(repo_cfg, "remote_url");
    const std::string push_url = build_authenticated_url(remote_url, pat);
    const fs::path local_repo = get_mirror_dir(cfg, name);
    const fs::path bundle_dir = get_bundle_dir(cfg, name);

    log->info(fmt::format("--- [{}] Push 처리 시작 ---", name));
    const auto selected = _find_pending_bundles(name, bundle_dir);
    // Nothing pending counts as success, and the manifest is left as it was.
    if (selected.empty()) {
        log->info(fmt::format("[{}] 처리할 번들이 없습니다", name));
        return ok_result(name, 0);
    }
    // A dry run leaves before the local repository is created or any bundle is verified, so it
    // reports how many bundles are pending, not whether they would apply.
    if (dry_run) {
        log->info(fmt::format("[DRY-RUN] {}: {}개 번들 처리 건너뜀", name, selected.size()));
        RepoResult r;
        r.repo = name;
        r.status = "dry-run";
        r.bundles_pending = static_cast<long long>(selected.size());
        return r;
    }

    if (!fs::exists(local_repo)) {
        log->info(fmt::format("[{}] 로컬 bare repo 초기화", name));
        git_init_bare(local_repo);
    }
    // The stored remote is the configured URL; the token only ever travels on the push's command line.
    git_add_remote(local_repo, "origin", remote_url);

    std::set<std::string> fetched;
    // The first pass takes only the pending bundles and gives up at the first one that fails
    // verification. The result of the replay is not looked at, because with stop_at_unverified
    // false it is always true; `fetched` tells what was achieved.
    if (!_apply_bundles(name, local_repo, order_by_mtime(selected), true, fetched)) {
        // A bundle the local repository cannot take usually means earlier ones were never
        // applied (cycles without a push); replaying every bundle, oldest first, catches up.
        auto all = order_by_mtime(list_bundle_candidates(bundle_dir));
        log->warn(fmt::format("[{}] 번들 검증 실패로 모든 번들을 다시 처리합니다 ({}개)", name, all.size()));
        _apply_bundles(name, local_repo, all, false, fetched);
    }

    // A set of names counts a bundle once even when both passes fetched it. With A and B pending,
    // A fetched, B refused and a replay of Z, A and B that succeeds, the count is 3, more than the
    // two selected.
    const auto processed = static_cast<long long>(fetched.size());
    if (processed > 0) _push_with_retry(name, local_repo, push_url);

    // Whatever could be applied has been pushed; the rest must stay pending for the next run.
    std::string unapplied;
    // Only the pending selection is checked, so an older bundle that fails during the replay does
    // not fail the repository.
    for (const auto& bundle : selected) {
        const std::string file = bundle.filename().string();
        if (fetched.count(file)) continue;
        unapplied += (unapplied.empty() ? "" : ", ") + file;
    }
    // Thrown after the push and before the success record: run() then stores the failure, although
    // the bundles that did apply have already gone out.
    if (!unapplied.empty()) throw std::runtime_error("번들 적용 실패: " + unapplied);

    manifest.update_repo_push(name);
    log->info(fmt::format("[{}] Push 완료 ({}개 번들 처리)", name, processed));
    return ok_result(name, processed);
}

// A failed verification and a failed fetch are treated differently. Only the first can end the
// pass early and so lead to a replay; a fetch error is logged and the next bundle is tried in
// either mode. A bundle's name enters `fetched` only after its fetch returned.
bool Pusher::_apply_bundles(const std::string& name, const fs::path& local_repo,
                            const std::vector<fs::path>& bundles, bool stop_at_unverified,
                            std::set<std::string>& fetched) {
    const auto log = logger();
    for (const auto& bundle : bundles) {
        const std::string file = bundle.filename().string();
        log->info(fmt::format("[{}] 번들 처리: {}", name, file));
        if (!git_bundle_verify(bundle, local_repo)) {
            log->warn(fmt::format("[{}] 번들 검증 실패, 건너뜀: {}", name, file));
            if (stop_at_unverified) return false;
            continue;
        }
        try {
            git_fetch_bundle(local_repo, bundle);
        } catch (const GitError& e) {
            log->error(fmt::format("[{}] 번들 fetch 실패: {}", name, e.what()));
            continue;
        }
        fetched.insert(file);
    }
    return true;
}

void Pusher::_push_with_retry(const std::string& name, const fs::path& local_repo, const std::string& remote) {
    try {
        git_push_all(local_repo, remote);
    } catch (const GitError& e) {
        logger()->warn(fmt::format("[{}] Push 재시도 ({}/{}): {}", name, 1, 2, e.what()));
        // The second attempt is outside any handler, so its error reaches run() and becomes the
        // repository's failure.
        git_push_all(local_repo, remote);
    }
}

std::vector<fs::path> Pusher::_find_pending_bundles(const std::string& repo_name, const fs::path& bundle_dir) {
    if (!fs::exists(bundle_dir)) return {};
    const auto* record = manifest.get_repo_state(repo_name);
    const auto candidates = list_bundle_candidates(bundle_dir);
    if (candidates.empty()) return {};

    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const auto& path : candidates) names.push_back(path.filename().string());
    const auto chosen = select_pending_bundles(record, names);

    std::vector<fs::path> selected;
    for (const auto& path : candidates) {
        // The selection works on bare file names, so the chosen names are matched back to their
        // paths here. Walking the candidates keeps their listing order; the caller sorts by time.
        if (std::find(chosen.begin(), chosen.end(), path.filename().string()) != chosen.end())
            selected.push_back(path);
    }
    return selected;
}

}  // namespace tidelane
