#include "pipeline/fetcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "config/ref_filter.h"
#include "errors.h"
#include "git/git_bundle.h"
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
    UnpublishedBundle(std::filesystem::path bundle_path, const std::filesystem::path& work_dir)
        : path_(std::move(bundle_path)), private_(work_dir / path_.filename()) {}
    ~UnpublishedBundle() {
        std::error_code ec;
        std::filesystem::remove(private_, ec);
    }
    UnpublishedBundle(const UnpublishedBundle&) = delete;
    UnpublishedBundle& operator=(const UnpublishedBundle&) = delete;
    const std::filesystem::path& private_path() const { return private_; }
    void publish(const std::optional<std::filesystem::path>& signing_key) { publish_transfer_file(private_, path_, signing_key); }

private:
    std::filesystem::path path_;
    std::filesystem::path private_;
};

enum class Incremental { written, nothing_new, failed };

// Publishes an incremental bundle at `bundle_path`. A ref that git leaves out because the excluded
// ids already reach it (a new branch at a carried commit, a branch moved back) needs no bundle:
// the ref state carries it. nothing_new when no object at all is new; failed, with nothing
// published, when any part fails (the full bundle then answers, whatever the failure was).
Incremental write_incremental_bundle(const std::string& name, const std::filesystem::path& mirror,
                                     const std::filesystem::path& bundle_path, const std::filesystem::path& work_dir,
                                     const RefIndex& recorded, const std::optional<RefMap>& only,
                                     const std::optional<std::filesystem::path>& signing_key, const GitSettings& pack) {
    auto log = logging::get("tidelane.fetcher");
    UnpublishedBundle bundle(bundle_path, work_dir);
    try {
        git_bundle_create_incremental(mirror, bundle.private_path(), recorded.refs(), only, pack);
        if (!bundle_refs(bundle.private_path()))
            throw std::runtime_error("git이 번들이 아닌 파일을 썼습니다: " + bundle.private_path().string());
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
    bundle.publish(signing_key);
    return Incremental::written;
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

Fetcher::Fetcher(SyncConfig c, bool d, std::optional<std::string> t)
    : cfg(std::move(c)),
      dry_run(d),
      target_repo(std::move(t)),
      pat(get_pat(cfg)),
      manifest(config_folder(cfg, "shared_folder")),
      _signing_key(config_file(cfg, "signing_key")),
      _pack_settings(pack_settings(cfg)) {}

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

    remove_stale_bundle_files(bundle_dir);
    if (!std::filesystem::exists(mirror)) {
        log->info(fmt::format("[{}] 최초 clone 실행", name));
        git_clone_bare(source, mirror, configured_url, kLongGitTimeLimit, _pack_settings);
    } else {
        git_repair_remote_url(mirror, "origin", configured_url);
        git_fetch_all(mirror, source, _pack_settings);
    }

    // Only the chosen refs are recorded and bundled; the mirror keeps every ref of upstream.
    const RefFilter filter = RefFilter::of(cfg, repo_cfg);
    RefMap listed = git_get_refs(mirror);
    const std::optional<RefMap> chosen = filter.chosen(listed);
    const RefMap current = chosen ? *chosen : std::move(listed);
    const RefMap recorded_refs = refs_of(manifest.get_repo_state(name).get());
    const RefIndex recorded(recorded_refs);
    result.status = "ok";
    if (!recorded_refs.empty() && recorded.same_as(current)) {
        log->info(fmt::format("[{}] 변경사항 없음, 건너뜀", name));
        manifest.clear_fetch_error(name);
        result.type = "no-change";
        return result;
    }

    const auto [bundle_file, type] = _write_transfer(name, mirror, bundle_dir, current, recorded, chosen.has_value());
    const std::filesystem::path bundle_path = bundle_dir / util::path_of(bundle_file);

    manifest.update_repo_fetch(name, bundle_file, type, current);

    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::exists(bundle_path, ec) && !ec
                                     ? std::filesystem::file_size(bundle_path)
                                     : 0;
    const double mib = static_cast<double>(bytes) / 1024 / 1024;
    log->info(fmt::format("[{}] 완료: {} ({}, {} MB)", name, type, bundle_file, one_decimal(mib)));

    result.type = type;
    result.bundle = bundle_file;
    result.size_mb = bundle_size_mb(bytes);
    return result;
}

std::pair<std::string, std::string> Fetcher::_write_transfer(const std::string& name,
                                                            const std::filesystem::path& mirror,
                                                            const std::filesystem::path& bundle_dir,
                                                            const RefMap& current, const RefIndex& recorded,
                                                            bool filtered) {
    const std::filesystem::path work_dir = prepare_work_folder(cfg, name);
    const std::string ts = _free_bundle_timestamp(bundle_dir, name);
    const auto [bundle_file, type] =
        _write_bundle(name, mirror, bundle_dir, work_dir, ts, recorded, filtered ? std::make_optional(current) : std::nullopt);
    // The ref state goes out after its bundle: whoever finds it finds the bundle there already.
    const std::filesystem::path counter = config_folder(cfg, "mirror_folder") / ".tidelane-sequence" / util::path_of(name);
    const long long sequence = next_transfer_sequence(counter, bundle_dir, name);
    const RefState state{name, sequence, sequence - 1,
                         bundle_file.empty() ? std::nullopt : std::make_optional(bundle_file), current};
    const std::string state_file = ref_state_file_name(name, ts);
    const std::filesystem::path private_state = work_dir / util::path_of(state_file);
    {
        platform::AtomicFile written(private_state);
        written.write(format_ref_state(state));
        written.commit();
    }
    publish_transfer_file(private_state, bundle_dir / util::path_of(state_file), _signing_key);
    std::filesystem::remove(private_state);
    store_transfer_sequence(counter, sequence);
    return {bundle_file.empty() ? state_file : bundle_file, type};
}

std::pair<std::string, std::string> Fetcher::_write_bundle(const std::string& name,
                                                          const std::filesystem::path& mirror,
                                                          const std::filesystem::path& bundle_dir,
                                                          const std::filesystem::path& work_dir, const std::string& ts,
                                                          const RefIndex& recorded, const std::optional<RefMap>& only) {
    const std::string regular = fmt::format("{}_{}.bundle", name, ts);
    if (!recorded.refs().empty()) {
        switch (write_incremental_bundle(name, mirror, bundle_dir / util::path_of(regular), work_dir, recorded, only,
                                         _signing_key, _pack_settings)) {
            case Incremental::written: return {regular, "incremental"};
            case Incremental::nothing_new: return {"", kRefsOnlyType};
            case Incremental::failed: break;
        }
        logging::get("tidelane.fetcher")->warn(fmt::format("[{}] 증분 번들 실패, 전체 번들로 재시도", name));
    }
    const std::string file = recorded.refs().empty() ? regular : fmt::format("{}_{}_full.bundle", name, ts);
    UnpublishedBundle bundle(bundle_dir / util::path_of(file), work_dir);
    git_bundle_create_full(mirror, bundle.private_path(), only, _pack_settings);
    bundle.publish(_signing_key);
    return {file, recorded.refs().empty() ? "full" : "full-fallback"};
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
        const std::string regular = fmt::format("{}_{}.bundle", name, ts);
        const std::string full = fmt::format("{}_{}_full.bundle", name, ts);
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
    // A bundle the push side has not taken yet may be the only carrier of some of its refs.
    const auto awaits_push = [this](const std::string& repo) { return awaits_push_of(manifest.get_repo_state(repo).get()); };
    remove_bundles_older_than(config_folder(cfg, "shared_folder") / "bundles", cutoff, dry_run, awaits_push);
}

}  // namespace tidelane
