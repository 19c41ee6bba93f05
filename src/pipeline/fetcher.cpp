#include "pipeline/fetcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "config/lfs_option.h"
#include "config/ref_filter.h"
#include "errors.h"
#include "git/git_bundle.h"
#include "git/git_lfs.h"
#include "git/git_lfs_use.h"
#include "log/logging.h"
#include "pipeline/repo_loop.h"
#include "pipeline/run_lock.h"
#include "pipeline/run_records.h"
#include "pipeline/work_folder.h"
#include "platform/atomic_file.h"
#include "platform/interrupt.h"
#include "platform/system_path.h"
#include "transfer/bundle_file.h"
#include "transfer/bundle_selection.h"
#include "transfer/lfs_archive.h"
#include "transfer/old_bundle_cleanup.h"
#include "transfer/ref_state.h"
#include "transfer/transfer_sequence.h"
#include "util/local_clock.h"
#include "util/path_text.h"
#include "util/round_half_even.h"

namespace tidelane {
namespace {

constexpr int kTimestampAttempts = 3;

// A bundle being made: git writes it into the work folder, and it goes out to the shared folder,
// with its checksum beside it, only when whole. Its private file goes with the object.
class UnpublishedBundle {
public:
    explicit UnpublishedBundle(std::filesystem::path private_path) : private_(std::move(private_path)) {}
    ~UnpublishedBundle() {
        std::error_code ec;
        std::filesystem::remove(private_, ec);
    }
    UnpublishedBundle(const UnpublishedBundle&) = delete;
    UnpublishedBundle& operator=(const UnpublishedBundle&) = delete;
    const std::filesystem::path& path() const { return private_; }

private:
    std::filesystem::path private_;
};

enum class Incremental { written, nothing_new, failed };

// Writes an incremental bundle at `bundle` (a private file). A ref that git leaves out because the
// excluded ids already reach it (a new branch at a carried commit, a branch moved back) needs no
// bundle: the ref state carries it. nothing_new when no object at all is new; failed when any
// part fails (the full bundle then answers, whatever the failure was).
Incremental write_incremental_bundle(const std::string& name, const std::filesystem::path& mirror,
                                     const UnpublishedBundle& bundle, const RefIndex& recorded,
                                     const std::optional<RefMap>& only, const GitSettings& pack) {
    auto log = logging::get("tidelane.fetcher");
    try {
        git_bundle_create_incremental(mirror, bundle.path(), recorded.refs(), only, pack);
        if (!bundle_refs(bundle.path()))
            throw std::runtime_error("git이 번들이 아닌 파일을 썼습니다: " + bundle.path().string());
    } catch (const platform::Interrupted&) {
        throw;
    } catch (const GitError& e) {
        if (nothing_new_to_bundle(e)) return Incremental::nothing_new;
        log->debug(fmt::format("[{}] 증분 번들 실패 원인: {}", name, e.what()));
        return Incremental::failed;
    } catch (const std::exception& e) {
        log->debug(fmt::format("[{}] 증분 번들 실패 원인: {}", name, e.what()));
        return Incremental::failed;
    }
    return Incremental::written;
}

// Whether the tips that travel use Git LFS; when git cannot tell, what the record said before:
// the transfer itself does not depend on it.
bool tips_use_lfs(const std::string& name, const std::filesystem::path& mirror, const RefMap& tips, bool before) {
    try {
        return git_tips_use_lfs(mirror, tips);
    } catch (const GitError& e) {
        logging::get("tidelane.fetcher")
            ->warn(fmt::format("[{}] Git LFS 사용 여부를 확인하지 못했습니다 (전송은 계속합니다): {}", name, e.what()));
        return before;
    }
}

// Said at every run while it holds: until LFS contents travel, the closed side gets pointer files.
void warn_if_lfs(const std::string& name, bool lfs) {
    if (!lfs) return;
    logging::get("tidelane.fetcher")
        ->warn(fmt::format("[{}] Git LFS를 쓰는 저장소입니다 (.gitattributes에 filter=lfs): 번들에는 포인터 파일만 담기고 "
                           "LFS 파일 내용은 옮겨지지 않습니다",
                           name));
}

std::string one_decimal(double value) {
    // printf rounds the exact binary value, an exact half to even.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

double bundle_size_mb(std::uintmax_t bytes) {
    return util::round_half_even(static_cast<double>(bytes) / 1024 / 1024, 2);
}

Fetcher::Fetcher(SyncConfig c, bool d, std::optional<std::string> t, bool full)
    : cfg(std::move(c)),
      dry_run(d),
      target_repo(std::move(t)),
      pat(get_pat(cfg)),
      manifest(record_folder(cfg)),
      _signing_key(config_file(cfg, "signing_key")),
      _pack_settings(pack_settings(cfg)),
      _full(full),
      _extension(file_extension(cfg)),
      _max_file_bytes(max_file_bytes(cfg)),
      _indexed(indexes_transfers(cfg)) {}

std::vector<RepoResult> Fetcher::run() {
    auto log = logging::get("tidelane.fetcher");
    const auto chosen = select_repos(cfg, target_repo);
    if (chosen.empty()) {
        log->error(fmt::format("repo를 찾을 수 없습니다: {}", target_repo.value_or("")));
        return results;
    }

    // A dry run changes nothing, so it may look on while another run works.
    const std::optional<RunLock> lock =
        dry_run ? std::nullopt : std::make_optional<RunLock>(config_folder(cfg, "mirror_folder"), "fetch", *log);
    log->info(fmt::format("=== Fetch 시작 ({} repos) ===", chosen.size()));
    if (_signing_key) log->info(fmt::format("번들 서명 키: {}", _signing_key->string()));
    run_each_repo(
        chosen, results, *log, "처리", [this](const RepoConfig& entry) { return _fetch_repo(entry); },
        [this](const std::string& name, const std::string& text) {
            manifest.record_fetch_failure(name, text);
        },
        jobs(cfg));
    if (!dry_run) record_durations(manifest, results, "fetch");
    if (!dry_run && jobs(cfg) > 1) order_run_records(manifest, results);
    save_run_records(manifest, results, *log);

    _cleanup_old_bundles();

    log->info(fmt::format("=== Fetch 완료 ({}/{} 성공) ===", count_ok(results), results.size()));
    return results;
}

RepoResult Fetcher::_fetch_repo(const RepoConfig& repo_cfg) {
    auto log = logging::get("tidelane.fetcher");
    const std::string name = repo_text(repo_cfg, "name");
    const std::string configured_url = repo_text(repo_cfg, "url");
    GitRemote source = build_authenticated_remote(configured_url, pat);
    source.time_limit_seconds = git_time_limit_seconds(cfg);
    const std::filesystem::path mirror = get_mirror_dir(cfg, name);
    log->info(fmt::format("--- [{}] 처리 시작 ---", name));

    RepoResult result;
    result.repo = name;
    if (dry_run) {
        log->info(fmt::format("[DRY-RUN] {}: fetch + bundle 건너뜀", name));
        result.status = "dry-run";
        return result;
    }
    // Absolute, because git writes the bundle from inside the mirror while the size and the
    // clean-up look for it from the program's own working folder.
    const std::filesystem::path bundle_dir = platform::absolute_path(get_bundle_dir(cfg, name));

    remove_stale_bundle_files(bundle_dir, _extension);
    if (!std::filesystem::exists(mirror)) {
        log->info(fmt::format("[{}] 최초 clone 실행", name));
        git_clone_bare(source, mirror, configured_url, kLongGitTimeLimit, _pack_settings);
    } else {
        // A kill during the first clone can leave the folder without a repository in it. Made
        // whole (git init removes nothing), the fetch below brings all that the clone would have.
        if (!git_bare_repo_made(mirror)) {
            log->info(fmt::format("[{}] 미러 저장소 초기화 (최초 clone이 끝나지 못했습니다)", name));
            git_init_bare(mirror);
        }
        git_repair_remote_url(mirror, "origin", configured_url);
        git_fetch_all(mirror, source, _pack_settings);
    }

    // Only the chosen refs are recorded and bundled; the mirror keeps every ref of upstream.
    const RefFilter filter = RefFilter::of(cfg, repo_cfg);
    RefMap listed = git_get_refs(mirror);
    const std::optional<RefMap> chosen = filter.chosen(listed);
    const RefMap current = chosen ? *chosen : std::move(listed);
    const auto record = manifest.get_repo_state(name);
    const RefMap recorded_refs = refs_of(record.get());
    const RefIndex recorded(recorded_refs);
    result.status = "ok";
    const bool carry_lfs = lfs_enabled(cfg, repo_cfg);
    // Contents left behind before go now, even when no ref moved.
    const bool lfs_left_behind = uses_lfs(record.get());
    if (!_full && !recorded_refs.empty() && recorded.same_as(current) && !(carry_lfs && lfs_left_behind)) {
        log->info(fmt::format("[{}] 변경사항 없음, 건너뜀", name));
        // Unchanged tips hold the same attributes: the record's answer stands.
        warn_if_lfs(name, uses_lfs(record.get()));
        manifest.clear_fetch_error(name);
        result.type = "no-change";
        return result;
    }

    std::optional<RefMap> lfs_carried;
    if (carry_lfs) {
        git_lfs_fetch_all(mirror, "origin", source);
        lfs_carried = lfs_left_behind ? RefMap{} : recorded_refs;
    }
    // Carried contents are no longer left behind.
    const bool lfs = !carry_lfs && tips_use_lfs(name, mirror, current, lfs_left_behind);
    warn_if_lfs(name, lfs);
    const WrittenBundle written =
        _write_transfer(name, mirror, bundle_dir, current, recorded, chosen.has_value(), lfs_carried);
    manifest.update_repo_fetch(name, written.file, written.type, current);
    manifest.record_lfs(name, lfs);

    const std::uintmax_t bytes = written.published.size;
    const double mib = static_cast<double>(bytes) / 1024 / 1024;
    const std::string parts = written.published.parts.empty() ? "" : fmt::format(", 조각 {}개", written.published.parts.size());
    log->info(fmt::format("[{}] 완료: {} ({}, {} MB{})", name, written.type, written.file, one_decimal(mib), parts));

    result.type = written.type;
    result.bundle = written.file;
    result.size_mb = bundle_size_mb(bytes);
    return result;
}

Fetcher::WrittenBundle Fetcher::_write_transfer(const std::string& name, const std::filesystem::path& mirror,
                                                const std::filesystem::path& bundle_dir, const RefMap& current,
                                                const RefIndex& recorded, bool filtered,
                                                const std::optional<RefMap>& lfs_carried) {
    const std::filesystem::path work_dir = prepare_work_folder(cfg, name);
    const std::string ts = _free_bundle_timestamp(bundle_dir, name);
    std::optional<LfsGathering> lfs;
    if (lfs_carried) lfs.emplace(name, mirror, current, *lfs_carried, work_dir);
    WrittenBundle written = _write_bundle(name, mirror, bundle_dir, work_dir, ts, recorded,
                                          filtered ? std::make_optional(current) : std::nullopt, lfs ? &*lfs : nullptr);
    // No object was new: the pointers the refs reach were all carried with them, unless nothing was.
    if (lfs && written.file.empty()) lfs->gather(_full || recorded.refs().empty());
    // The ref state goes out after its bundle: whoever finds it finds the bundle there already.
    const std::filesystem::path counter = config_folder(cfg, "mirror_folder") / ".tidelane-sequence" / util::path_of(name);
    const long long sequence = next_transfer_sequence(counter, bundle_dir, name);
    RefState state(name, sequence, sequence - 1, written.file.empty() ? std::nullopt : std::make_optional(written.file),
                   current);
    if (_indexed) {
        state.indexed = true;
        if (state.bundle) {
            state.bundle_size = written.published.size;
            state.bundle_sha256 = written.published.sha256;
            state.parts = written.published.parts;
        }
    }
    const std::string state_file = ref_state_file_name(name, ts);
    if (lfs && lfs->archive()) _publish_lfs(name, *lfs, written.file.empty() ? state_file : written.file, bundle_dir, work_dir, state);
    const std::filesystem::path private_state = work_dir / util::path_of(state_file);
    {
        platform::AtomicFile file(private_state);
        file.write(format_ref_state(state));
        file.commit();
    }
    publish_transfer_file(private_state, bundle_dir / util::path_of(state_file), _signing_key);
    std::filesystem::remove(private_state);
    store_transfer_sequence(counter, sequence);
    if (written.file.empty()) written.file = state_file;
    return written;
}

void Fetcher::_publish(const std::filesystem::path& private_file, const std::filesystem::path& published,
                       const std::filesystem::path& work_dir, WrittenBundle& written, LfsGathering* lfs) const {
    // Before the bundle goes out: an object upstream did not give stops the whole transfer.
    if (lfs) lfs->gather(written.type != "incremental");
    written.published = publish_bundle(private_file, published, work_dir, _max_file_bytes, _signing_key);
}

void Fetcher::_publish_lfs(const std::string& name, const LfsGathering& lfs, const std::string& beside,
                           const std::filesystem::path& bundle_dir, const std::filesystem::path& work_dir,
                           RefState& state) const {
    // A link that passes only one extension gets it for the archive too.
    const std::string file = lfs_archive_name(beside, _extension == "bundle" ? "tar" : _extension);
    const PublishedBundle published =
        publish_bundle(*lfs.archive(), bundle_dir / util::path_of(file), work_dir, _max_file_bytes, _signing_key);
    state.lfs_archive = file;
    if (_indexed) {
        state.lfs_archive_size = published.size;
        state.lfs_archive_sha256 = published.sha256;
        state.lfs_archive_parts = published.parts;
    }
    const std::string parts = published.parts.empty() ? "" : fmt::format(", 조각 {}개", published.parts.size());
    logging::get("tidelane.fetcher")
        ->info(fmt::format("[{}] LFS 개체 {}개: {} ({} MB{})", name, lfs.objects(), file,
                           one_decimal(static_cast<double>(published.size) / 1024 / 1024), parts));
}

Fetcher::WrittenBundle Fetcher::_write_bundle(const std::string& name, const std::filesystem::path& mirror,
                                              const std::filesystem::path& bundle_dir,
                                              const std::filesystem::path& work_dir, const std::string& ts,
                                              const RefIndex& recorded, const std::optional<RefMap>& only,
                                              LfsGathering* lfs) {
    const std::string regular = fmt::format("{}_{}.{}", name, ts, _extension);
    WrittenBundle written;
    if (!recorded.refs().empty() && !_full) {
        const UnpublishedBundle bundle(work_dir / util::path_of(regular));
        switch (write_incremental_bundle(name, mirror, bundle, recorded, only, _pack_settings)) {
            case Incremental::written:
                written = {regular, "incremental", {}};
                _publish(bundle.path(), bundle_dir / util::path_of(regular), work_dir, written, lfs);
                return written;
            case Incremental::nothing_new: return {"", kRefsOnlyType, {}};
            case Incremental::failed: break;
        }
        logging::get("tidelane.fetcher")->warn(fmt::format("[{}] 증분 번들 실패, 전체 번들로 재시도", name));
    }
    const bool first = recorded.refs().empty();
    if (_full && !first) logging::get("tidelane.fetcher")->info(fmt::format("[{}] 요청대로 전체 번들을 만듭니다", name));
    const std::string file = first ? regular : fmt::format("{}_{}_full.{}", name, ts, _extension);
    const UnpublishedBundle bundle(work_dir / util::path_of(file));
    git_bundle_create_full(mirror, bundle.path(), only, _pack_settings);
    written = {file, first || _full ? "full" : "full-fallback", {}};
    _publish(bundle.path(), bundle_dir / util::path_of(file), work_dir, written, lfs);
    return written;
}

std::string Fetcher::_free_bundle_timestamp(const std::filesystem::path& bundle_dir,
                                            const std::string& name) {
    // git would replace a bundle of the same second, which may not have been carried yet, so
    // a taken second is waited out; the names keep their form and their order. The recorded last
    // bundle counts as taken even when gone from the folder: a transfer that moves files out
    // would otherwise deliver a second bundle under its name, over it.
    const auto record = manifest.get_repo_state(name);
    const auto found = record ? record->find("last_bundle_file") : nlohmann::ordered_json::const_iterator();
    const std::string last = record && found != record->end() && found->is_string() ? found->get<std::string>() : "";
    for (int attempt = 0; attempt < kTimestampAttempts; ++attempt) {
        const util::LocalMicros now = util::local_now();
        std::string ts = util::format_local(now, "%Y%m%d_%H%M%S");
        const std::string regular = fmt::format("{}_{}.{}", name, ts, _extension);
        const std::string full = fmt::format("{}_{}_full.{}", name, ts, _extension);
        const std::string state = ref_state_file_name(name, ts);
        if (last != regular && last != full && last != state &&
            !std::filesystem::exists(bundle_dir / util::path_of(regular)) &&
            !std::filesystem::exists(bundle_dir / util::path_of(full)) &&
            !std::filesystem::exists(bundle_dir / util::path_of(state)))
            return ts;
        platform::throw_if_interrupted();
        std::this_thread::sleep_for(
            std::chrono::microseconds(util::kMicrosPerSecond - now % util::kMicrosPerSecond));
    }
    throw std::runtime_error(
        fmt::format("번들 파일 이름이 이미 쓰이고 있습니다: {} (시계를 확인하세요)", bundle_dir.string()));
}

void Fetcher::_cleanup_old_bundles() {
    const util::LocalMicros cutoff = util::local_now() - max_bundle_age(cfg);
    const std::filesystem::path root = config_folder(cfg, "shared_folder") / "bundles";
    if (link_kind(cfg) == Link::shared) {
        // A bundle the push side has not taken yet may be the only carrier of some of its refs.
        const auto awaits_push = [this](const std::string& repo) {
            return awaits_push_of(manifest.get_repo_state(repo).get());
        };
        remove_bundles_older_than(root, cutoff, dry_run, awaits_push, _extension);
        return;
    }
    // Nothing comes back over a one-way link: age and count alone decide.
    remove_bundles_older_than(root, cutoff, dry_run, {}, _extension);
    for (const auto& selected : select_repos(cfg, std::nullopt)) {
        const auto keep = keep_transfers(cfg, *selected.entry);
        if (!keep || !selected.name) continue;
        const std::filesystem::path dir = root / util::path_of(*selected.name);
        if (std::filesystem::is_directory(dir)) remove_transfers_beyond(dir, *keep, dry_run);
    }
}

}  // namespace tidelane
