#include "pipeline/pusher.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "errors.h"
#include "config/lfs_option.h"
#include "git/git_bundle.h"
#include "git/settled_refs.h"
#include "log/logging.h"
#include "pipeline/lfs_transfer.h"
#include "pipeline/ref_prune.h"
#include "pipeline/ref_state_apply.h"
#include "pipeline/repo_loop.h"
#include "pipeline/run_lock.h"
#include "pipeline/run_records.h"
#include "pipeline/work_folder.h"
#include "platform/interrupt.h"
#include "transfer/bundle_file.h"
#include "transfer/applied_transfers.h"
#include "transfer/bundle_intake.h"
#include "transfer/bundle_selection.h"
#include "util/short_list.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() { return logging::get("tidelane.pusher"); }

// The recorded refs that the local repository lacks or holds at another id. Refs it holds beyond
// the record (gone upstream since) do not matter.
RefMap refs_short_of(const RefMap& promised, const RefMap& local) {
    RefWalk held(local);
    RefMap short_refs;
    for (const auto& entry : promised) {
        const size_t at = held.find(entry.first);
        if (at == RefWalk::npos || local[at].second != entry.second) short_refs.push_back(entry);
    }
    return short_refs;
}

// "refs/heads/main (뒤처짐), refs/tags/v3 (없음)" for the refs still short.
std::string describe_short_refs(const RefMap& short_refs, const RefMap& local) {
    std::unordered_map<std::string_view, std::string_view> held;
    for (const auto& [ref, id] : local) held.emplace(ref, id);
    std::vector<std::string> shown;
    for (const auto& [ref, id] : short_refs) shown.push_back(ref + (held.count(ref) ? " (뒤처짐)" : " (없음)"));
    return util::join_shortened(shown);
}

// A name under refs/ without blanks or control characters, as git's own ref names are.
bool is_plain_ref_name(const std::string& ref) {
    return ref.rfind("refs/", 0) == 0 &&
           std::none_of(ref.begin(), ref.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// "<file> (<reason>)" for each failed bundle that is among `bundles`.
std::vector<std::string> failures_among(const std::vector<std::pair<fs::path, std::string>>& failed,
                                        const std::vector<fs::path>& bundles) {
    std::vector<std::string> shown;
    for (const auto& [bundle, reason] : failed)
        if (std::find(bundles.begin(), bundles.end(), bundle) != bundles.end())
            shown.push_back(fmt::format("{} ({})", bundle.filename().string(), reason));
    return shown;
}

std::string last_bundle_file_of(const nlohmann::ordered_json* record) {
    if (!record || !record->is_object()) return {};
    const auto it = record->find("last_bundle_file");
    return it != record->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The bundles that could have carried the missing refs and did not: those that failed, and the
// recorded one when it never arrived.
std::vector<std::string> unhelpful_bundles(const std::vector<std::pair<fs::path, std::string>>& failed,
                                           const std::vector<fs::path>& candidates,
                                           const nlohmann::ordered_json* record) {
    std::vector<std::string> bundles = failures_among(failed, candidates);
    const std::string recorded_bundle = last_bundle_file_of(record);
    const auto is_recorded = [&](const fs::path& p) { return p.filename().string() == recorded_bundle; };
    if (!recorded_bundle.empty() && std::none_of(candidates.begin(), candidates.end(), is_recorded))
        bundles.push_back(recorded_bundle + " (not found)");
    return bundles;
}

RepoResult ok_result(const std::string& name, long long processed, std::vector<DivergedRef> diverged = {}) {
    RepoResult r;
    r.repo = name;
    r.status = "ok";
    r.bundles_processed = processed;
    r.diverged = std::move(diverged);
    return r;
}

// The refs that `on_diverged: skip` left on the closed remote: the repository waits for someone.
void refuse_if_skipped(const std::vector<DivergedRef>& diverged) {
    std::vector<std::string> skipped;
    for (const auto& d : diverged)
        if (d.action == "skipped") skipped.push_back(d.ref);
    if (!skipped.empty())
        throw std::runtime_error("폐쇄망에서만 바뀐 ref를 건너뛰었습니다 (on_diverged: skip): " + util::join_shortened(skipped));
}

}  // namespace

Pusher::Pusher(SyncConfig c, bool d, std::optional<std::string> t)
    : cfg(std::move(c)),
      dry_run(d),
      target_repo(std::move(t)),
      pat(get_pat(cfg)),
      // Pushing again what a crash left unrecorded moves nothing; a large manifest's rewrites
      // during the run would cost more than that.
      manifest(record_folder(cfg), kManifestWritesAtEnd),
      _allowed_signers(config_file(cfg, "allowed_signers")),
      _link(link_kind(cfg)),
      _indexed(indexes_transfers(cfg)),
      _pack_settings(pack_settings(cfg)) {
    manifest.own_push_records = _link == Link::one_way;
}

std::vector<RepoResult> Pusher::run() {
    const auto log = logger();
    const auto entries = select_repos(cfg, target_repo);
    if (entries.empty()) {
        log->error(fmt::format("repo를 찾을 수 없습니다: {}", target_repo.value_or("")));
        return results;
    }

    const std::optional<RunLock> lock =
        dry_run ? std::nullopt : std::make_optional<RunLock>(config_folder(cfg, "mirror_folder"), "push", *log);
    log->info(fmt::format("=== Push 시작 ({} repos) ===", entries.size()));
    if (_allowed_signers) log->info(fmt::format("번들 서명 확인: {}", _allowed_signers->string()));
    // Read only: this side never writes where the transfer delivers.
    if (_link == Link::one_way) _incoming = list_incoming_files(config_folder(cfg, "shared_folder"), true, true);
    run_each_repo(
        entries, results, *log, "push", [this](const RepoConfig& entry) { return _push_repo(entry); },
        [this](const std::string& name, const std::string& text) { manifest.update_repo_push(name, text); }, jobs(cfg));
    if (!dry_run) record_durations(manifest, results, "push");
    if (!dry_run && jobs(cfg) > 1) order_run_records(manifest, results);
    save_run_records(manifest, results, *log);
    log->info(fmt::format("=== Push 완료 ({}/{} 성공) ===", count_ok(results), results.size()));
    return results;
}

RepoResult Pusher::_push_repo(const RepoConfig& repo_cfg) {
    const auto log = logger();
    const std::string name = repo_text(repo_cfg, "name");
    const std::string remote_url = repo_text(repo_cfg, "remote_url");
    GitRemote push_target = build_authenticated_remote(remote_url, pat);
    push_target.time_limit_seconds = git_time_limit_seconds(cfg);
    const fs::path local_repo = get_mirror_dir(cfg, name);
    // On a one-way link the incoming folder is not this side's to write: no folder is made there.
    const fs::path bundle_dir =
        _link == Link::shared ? get_bundle_dir(cfg, name) : config_folder(cfg, "shared_folder") / "bundles" / name;

    log->info(fmt::format("--- [{}] Push 처리 시작 ---", name));
    const auto record_copy = manifest.get_repo_state(name);
    const auto* record = record_copy.get();
    IncomingFiles own;
    const IncomingScope scope = _scope_of(bundle_dir, own);
    const auto states = ref_state_files(scope.files, name, scope.only_named);
    const auto selected = _link == Link::shared ? _find_pending_bundles(record, bundle_dir) : std::vector<fs::path>{};
    // What the fetch side recorded and the closed side has yet to receive.
    const RefMap promised = awaits_push_of(record) ? refs_of(record) : RefMap{};
    // A ref state counts by itself: the record is nobody's signature, and may not travel at all.
    if (selected.empty() && !has_new_ref_states(states, local_repo)) {
        log->info(fmt::format("[{}] 처리할 번들이 없습니다", name));
        // A recorded bundle that has not arrived yet is no success; it is looked for below.
        if (dry_run || promised.empty()) return ok_result(name, 0);
    }
    if (dry_run) {
        log->info(fmt::format("[DRY-RUN] {}: {}개 번들 처리 건너뜀", name, selected.size()));
        RepoResult r;
        r.repo = name;
        r.status = "dry-run";
        r.bundles_pending = static_cast<long long>(selected.size());
        return r;
    }

    // Also after a kill during the first push's init: otherwise every later push would fail.
    if (!git_bare_repo_made(local_repo)) {
        log->info(fmt::format("[{}] 로컬 bare repo 초기화", name));
        git_init_bare(local_repo);
    }
    // The stored remote is the configured URL; the token only ever travels in the push's environment.
    git_add_remote(local_repo, "origin", remote_url);

    if (!states.empty()) return _push_ref_states(name, repo_cfg, scope, local_repo, push_target, promised);

    const fs::path work_dir = prepare_work_folder(cfg, name);
    const auto candidates = list_bundle_candidates(bundle_dir);
    Applied applied;
    applied.work_dir = work_dir;
    const RefMap local_refs = _apply_until_promised(name, local_repo, selected, candidates, promised, applied);
    const RefMap short_refs = refs_short_of(promised, local_refs);

    // Whatever arrived goes on, even when something is still missing.
    GuardedPush pushed;
    if (applied.fetched > 0 || (!promised.empty() && short_refs.empty()))
        pushed = _push_with_retry(name, repo_cfg, local_repo, push_target, work_dir);

    if (!short_refs.empty()) {
        const auto bundles = unhelpful_bundles(applied.failed, candidates, record);
        throw std::runtime_error(fmt::format("기록된 ref가 로컬 저장소에 없습니다: {}; 적용하지 못한 번들: {}",
                                             describe_short_refs(short_refs, local_refs),
                                             bundles.empty() ? "없음" : util::join_shortened(bundles)));
    }
    // The bundles the record asked for must have been whole, even where others made up for them.
    const auto selected_failed = failures_among(applied.failed, selected);
    if (!selected_failed.empty()) throw std::runtime_error("번들 적용 실패: " + util::join_shortened(selected_failed));
    return _finish_push(name, applied.fetched, std::move(pushed));
}

IncomingScope Pusher::_scope_of(const fs::path& bundle_dir, IncomingFiles& own) const {
    if (_link == Link::one_way) return {_incoming, true, true};
    own = list_incoming_files(bundle_dir, false, _indexed);
    return {own, false, _indexed};
}

RepoResult Pusher::_push_ref_states(const std::string& name, const RepoConfig& repo_cfg, const IncomingScope& scope,
                                   const fs::path& local_repo, const GitRemote& push_target, const RefMap& promised) {
    const auto log = logger();
    const fs::path work_dir = prepare_work_folder(cfg, name);
    const bool lfs = lfs_enabled(cfg, repo_cfg);
    const RefStateRun run = apply_ref_states(name, local_repo, scope, work_dir, _allowed_signers, *log, lfs);
    if (run.bundles_fetched > 0) {
        git_pack_refs(local_repo);
        git_tidy_when_due(local_repo, _pack_settings);
    }
    // Listed once: a listing of thousands of refs costs as much as a small fetch.
    RefMap local_refs = run.local_refs ? *run.local_refs : git_get_refs(local_repo);
    // Before the push, so that a deleted branch is not pushed again first. Against the newest
    // state ever applied, so that a run cut short before it pruned is made up for.
    const bool prune = prune_enabled(cfg, repo_cfg);
    if (run.current && (run.applied || prune))
        local_refs = prune_refs(name, local_repo, push_target, run.current->refs, std::move(local_refs), prune, *log);
    // The local refs are the kept state's now: the next run may read them from there.
    if (run.current && same_refs(local_refs, run.current->refs))
        note_refs_settled(local_repo, applied_state_file(local_repo));
    const RefMap short_refs = refs_short_of(promised, local_refs);
    GuardedPush pushed;
    if (run.applied || (!promised.empty() && short_refs.empty())) {
        // The contents first: no ref on the closed remote may point at what its LFS store lacks.
        if (lfs) push_lfs_objects(name, local_repo, push_target, *log);
        pushed = _push_with_retry(name, repo_cfg, local_repo, push_target, work_dir);
    }
    if (!run.gaps.empty()) {
        std::vector<std::string> gaps;
        for (const long long gap : run.gaps) gaps.push_back(fmt::format("순번 {}", gap));
        throw std::runtime_error(fmt::format(
            "아직 오지 않은 전송: {} (그 뒤의 전송은 이를 기다립니다; 잃어버렸다면 송신 측에서 fetch --full --repo {})",
            util::join_shortened(gaps), name));
    }
    if (!run.refused.empty()) throw std::runtime_error("적용하지 못한 파일: " + util::join_shortened(run.refused));
    if (!run.missing.empty()) throw std::runtime_error("아직 도착하지 않은 번들: " + util::join_shortened(run.missing));
    // The record is no source of refs, only of what to wait for.
    if (!short_refs.empty())
        throw std::runtime_error(fmt::format("기록된 ref가 로컬 저장소에 없습니다: {}; 적용하지 못한 번들: 없음",
                                             describe_short_refs(short_refs, local_refs)));
    return _finish_push(name, run.bundles_fetched, std::move(pushed));
}

RepoResult Pusher::_finish_push(const std::string& name, long long processed, GuardedPush pushed) {
    refuse_if_skipped(pushed.diverged);
    // A ref that a push on the closed side took meanwhile is no failure, but the record waits, so
    // that the next run pushes again even when nothing new arrives.
    if (pushed.left_for_next_run.empty()) manifest.update_repo_push(name);
    logger()->info(fmt::format("[{}] Push 완료 ({}개 번들 처리)", name, processed));
    return ok_result(name, processed, std::move(pushed.diverged));
}

void Pusher::_apply_bundles(const std::string& name, const fs::path& local_repo,
                            const std::vector<fs::path>& bundles, Applied& applied) {
    const auto log = logger();
    int fetched_here = 0;
    for (const auto& bundle : bundles) {
        if (!applied.attempted.insert(bundle).second) continue;
        const std::string file = bundle.filename().string();
        log->info(fmt::format("[{}] 번들 처리: {}", name, file));
        TakenBundle taken;
        try {
            taken = take_bundle(bundle, applied.work_dir, _allowed_signers);
        } catch (const std::filesystem::filesystem_error& e) {
            // Gone, or held by another program, since it was listed: the next run looks again.
            log->error(fmt::format("[{}] 번들을 읽을 수 없습니다: {} ({})", name, file, e.code().message()));
            applied.failed.emplace_back(bundle, "읽을 수 없음");
            continue;
        }
        if (taken.signature_problem) {
            log->error(fmt::format("[{}] 서명을 확인할 수 없는 번들입니다 ({}): {}", name, *taken.signature_problem, file));
            applied.failed.emplace_back(bundle, *taken.signature_problem);
            continue;
        }
        switch (taken.checksum) {
            case ChecksumCheck::mismatch:
                // Cut short, damaged or replaced on the way: git's own checks can miss a pack cut short.
                log->error(fmt::format("[{}] 번들이 손상되었거나 불완전합니다 (bundle damaged or incomplete): {}",
                                       name, file));
                applied.failed.emplace_back(bundle, "bundle damaged or incomplete");
                continue;
            case ChecksumCheck::absent:
                log->warn(fmt::format("[{}] 체크섬 파일이 없어 확인하지 않고 처리합니다: {}", name, file));
                break;
            case ChecksumCheck::match: break;
        }
        const fs::path& copy = taken.copy->path();
        if (!git_bundle_verify(copy, local_repo)) {
            log->warn(fmt::format("[{}] 번들 검증 실패, 건너뜀: {}", name, file));
            applied.failed.emplace_back(bundle, "검증 실패");
            continue;
        }
        try {
            git_fetch_bundle(local_repo, copy);
        } catch (const GitError& e) {
            log->error(fmt::format("[{}] 번들 fetch 실패: {}", name, e.what()));
            applied.failed.emplace_back(bundle, "fetch 실패");
            continue;
        }
        ++applied.fetched;
        ++fetched_here;
    }
    if (fetched_here > 0) git_pack_refs(local_repo);
}

RefMap Pusher::_apply_until_promised(const std::string& name, const fs::path& local_repo,
                                     const std::vector<fs::path>& selected, const std::vector<fs::path>& candidates,
                                     const RefMap& promised, Applied& applied) {
    const auto log = logger();
    std::vector<fs::path> first_choice = selected;
    if (selected.size() == 1 && candidates.size() > 1 && !promised.empty() &&
        _lacks_prerequisites(local_repo, selected.front())) {
        // It builds on bundles that no push took: tried first it would only fail, so every
        // bundle is taken in the order they were made.
        log->warn(fmt::format("[{}] {}에 필요한 커밋이 없어 모든 번들을 처리합니다 ({}개)", name,
                              selected.front().filename().string(), candidates.size()));
        first_choice = candidates;
    }
    _apply_bundles(name, local_repo, order_by_mtime(first_choice), applied);
    RefMap local_refs = git_get_refs(local_repo);
    if (!refs_short_of(promised, local_refs).empty()) {
        // Bundles of cycles that no push took (this machine was off, or a bundle came late) carry
        // what the selected ones build on; the oldest goes first.
        std::vector<fs::path> rest;
        for (const auto& bundle : candidates)
            if (!applied.attempted.count(bundle)) rest.push_back(bundle);
        if (!rest.empty()) {
            log->warn(fmt::format("[{}] 기록된 ref가 아직 없어 나머지 번들도 처리합니다 ({}개)", name, rest.size()));
            _apply_bundles(name, local_repo, order_by_mtime(rest), applied);
            local_refs = git_get_refs(local_repo);
        }
    }
    // The record is signed by nobody: with signatures required, refs come only from the bundles.
    if (!_allowed_signers && _restore_recorded_refs(name, local_repo, refs_short_of(promised, local_refs)))
        local_refs = git_get_refs(local_repo);
    return local_refs;
}

bool Pusher::_lacks_prerequisites(const fs::path& local_repo, const fs::path& bundle) {
    const auto prerequisites = bundle_prerequisites(bundle);
    if (!prerequisites || prerequisites->empty()) return false;
    return git_present_objects(local_repo, *prerequisites).size() < prerequisites->size();
}

bool Pusher::_restore_recorded_refs(const std::string& name, const fs::path& local_repo, const RefMap& short_refs) {
    if (short_refs.empty()) return false;
    std::vector<std::string> ids;
    for (const auto& [ref, id] : short_refs) ids.push_back(id);
    const auto present_list = git_present_objects(local_repo, ids);
    const std::unordered_set<std::string> present(present_list.begin(), present_list.end());
    RefMap restorable;
    std::vector<std::string> names;
    for (const auto& [ref, id] : short_refs) {
        if (!present.count(id) || !is_plain_ref_name(ref)) continue;
        restorable.emplace_back(ref, id);
        names.push_back(ref);
    }
    if (restorable.empty()) return false;
    logger()->info(fmt::format("[{}] 기록된 커밋으로 ref를 맞춥니다: {}", name, util::join_shortened(names)));
    git_update_refs(local_repo, restorable);
    return true;
}

GuardedPush Pusher::_push_with_retry(const std::string& name, const RepoConfig& repo_cfg,
                                                  const fs::path& local_repo, const GitRemote& remote,
                                                  const fs::path& work_dir) {
    const auto log = logger();
    const DivergedPolicy policy = on_diverged(cfg, repo_cfg);
    GuardedPush pushed;
    try {
        pushed = guarded_push(name, local_repo, remote, policy, work_dir, *log);
    } catch (const GitError& e) {
        log->warn(fmt::format("[{}] Push 재시도 ({}/{}): {}", name, 1, 2, e.what()));
        pushed = guarded_push(name, local_repo, remote, policy, work_dir, *log);
    }
    // Also when none diverged: the record shows what the last push found.
    manifest.record_diverged(name, pushed.diverged);
    return pushed;
}

std::vector<fs::path> Pusher::_find_pending_bundles(const nlohmann::ordered_json* record, const fs::path& bundle_dir) {
    if (!fs::exists(bundle_dir)) return {};
    const auto candidates = list_bundle_candidates(bundle_dir);
    if (candidates.empty()) return {};

    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const auto& path : candidates) names.push_back(path.filename().string());
    const auto chosen = select_pending_bundles(record, names);

    std::vector<fs::path> selected;
    for (const auto& path : candidates) {
        if (std::find(chosen.begin(), chosen.end(), path.filename().string()) != chosen.end())
            selected.push_back(path);
    }
    return selected;
}

}  // namespace tidelane
