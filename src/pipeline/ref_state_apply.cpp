#include "pipeline/ref_state_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "git/git_bundle.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "transfer/applied_transfers.h"
#include "transfer/bundle_file.h"
#include "transfer/bundle_intake.h"
#include "transfer/bundle_selection.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

struct Candidate {
    RefState state;
    std::string digest;
    std::string file;
};

bool is_plain_name(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
}

// The ref-state files of the folder, in name order (links and odd names left out).
std::vector<fs::path> ref_state_files(const fs::path& bundle_dir) {
    std::vector<fs::path> files;
    for (const auto& entry : platform::list_folder(bundle_dir)) {
        const std::string name = entry.path.filename().string();
        if (is_ref_state_name(name) && is_plain_name(name) && entry.kind == platform::FolderEntry::Kind::regular)
            files.push_back(entry.path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool holds_every_object(const fs::path& local_repo, const RefState& state) {
    if (state.refs.empty()) return true;
    std::vector<std::string> ids;
    for (const auto& [ref, id] : state.refs) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return git_present_objects(local_repo, ids).size() == ids.size();
}

class Applier {
public:
    Applier(const std::string& name, const fs::path& local_repo, const fs::path& bundle_dir, const fs::path& work_dir,
            const std::optional<fs::path>& signers, spdlog::logger& log)
        : name_(name), local_(local_repo), dir_(bundle_dir), work_(work_dir), signers_(signers), log_(log),
          done_(local_repo) {}

    RefStateRun run() {
        std::map<long long, Candidate> candidates = read_new_states();
        const Candidate* newest_usable = nullptr;
        for (const auto& [sequence, candidate] : candidates) {
            if (bring_objects(candidate)) newest_usable = &candidate;
        }
        // What keeps the newest state waiting is named: a bundle whose prerequisites never came,
        // or, when no bundle is to blame, the objects themselves.
        if (!candidates.empty() && newest_usable != &candidates.rbegin()->second) {
            for (const auto& file : unverified_) run_.refused.push_back(file + " (검증 실패)");
            if (run_.refused.empty() && run_.missing.empty())
                run_.refused.push_back(candidates.rbegin()->second.file + " (가리키는 개체가 로컬 저장소에 없습니다)");
        }
        if (!newest_usable) {
            run_.current = done_.kept_state();
            return std::move(run_);
        }
        const RefState& target = newest_usable->state;
        log_.info(fmt::format("[{}] ref 상태 적용: {} (순번 {}, ref {}개)", name_, newest_usable->file, target.sequence,
                              target.refs.size()));
        run_.local_refs = git_move_refs(local_, target.refs, git_get_refs(local_));
        done_.keep_state(target);
        // Older states that did not arrive whole are overtaken: nothing of them is needed any more.
        for (const auto& [sequence, candidate] : candidates)
            if (sequence <= target.sequence) done_.add(sequence, candidate.digest, candidate.file);
        run_.applied = target;
        run_.current = target;
        run_.missing.clear();
        for (const auto& [sequence, candidate] : candidates)
            if (sequence > target.sequence && candidate.state.bundle && !fs::exists(dir_ / util::path_of(*candidate.state.bundle)))
                run_.missing.push_back(*candidate.state.bundle);
        return std::move(run_);
    }

private:
    void refuse(const std::string& file, const std::string& reason) {
        log_.error(fmt::format("[{}] 사용할 수 없는 파일입니다 ({}): {}", name_, reason, file));
        run_.refused.push_back(fmt::format("{} ({})", file, reason));
    }

    // Why a taken file cannot be used, logged as the bundles' own refusals are; false when it can.
    bool refused_at_intake(const std::string& file, const TakenBundle& taken) {
        const std::string kind = is_ref_state_name(file) ? "ref 상태 파일" : "번들";
        if (taken.signature_problem) {
            log_.error(fmt::format("[{}] 서명을 확인할 수 없는 {}입니다 ({}): {}", name_, kind, *taken.signature_problem, file));
            run_.refused.push_back(fmt::format("{} ({})", file, *taken.signature_problem));
            return true;
        }
        if (taken.checksum == ChecksumCheck::mismatch) {
            log_.error(fmt::format("[{}] {}이 손상되었거나 불완전합니다 (bundle damaged or incomplete): {}", name_, kind, file));
            run_.refused.push_back(fmt::format("{} (bundle damaged or incomplete)", file));
            return true;
        }
        if (taken.checksum == ChecksumCheck::absent)
            log_.warn(fmt::format("[{}] 체크섬 파일이 없어 확인하지 않고 처리합니다: {}", name_, file));
        return false;
    }

    std::map<long long, Candidate> read_new_states() {
        std::map<long long, Candidate> candidates;
        for (const auto& path : ref_state_files(dir_)) {
            const std::string file = path.filename().string();
            if (done_.took_file(file)) continue;
            TakenBundle taken;
            try {
                taken = take_bundle(path, work_, signers_);
            } catch (const fs::filesystem_error& e) {
                refuse(file, "읽을 수 없음: " + e.code().message());
                continue;
            }
            if (refused_at_intake(file, taken)) continue;
            RefState state;
            try {
                state = parse_ref_state(platform::read_regular_file(taken.copy->path(), kRefStateFileLimit));
            } catch (const std::exception& e) {
                refuse(file, e.what());
                continue;
            }
            if (state.repository != name_) {
                refuse(file, "다른 저장소의 ref 상태: " + state.repository);
                continue;
            }
            if (state.sequence <= done_.last_sequence()) {
                if (done_.took(state.sequence, taken.digest)) {
                    log_.info(fmt::format("[{}] 이미 적용한 전송의 사본이라 건너뜁니다: {}", name_, file));
                    done_.add(state.sequence, taken.digest, file);
                } else {
                    log_.warn(fmt::format("[{}] 이미 적용한 순번({}) 이하의 전송이라 적용하지 않습니다 (재전송): {}", name_,
                                          done_.last_sequence(), file));
                }
                continue;
            }
            const auto [at, fresh] = candidates.try_emplace(state.sequence, Candidate{state, taken.digest, file});
            if (!fresh && at->second.digest != taken.digest) refuse(file, "같은 순번의 다른 ref 상태: " + at->second.file);
        }
        return candidates;
    }

    // Brings the objects the state names when the local repository lacks some: from the state's
    // own bundle, and when that is not enough (it builds on a transfer whose ref state never came)
    // from the other bundles of the folder, until nothing more helps. Whether every object is here.
    bool bring_objects(const Candidate& candidate) {
        if (holds_every_object(local_, candidate.state)) return true;
        if (candidate.state.bundle) {
            const fs::path own = dir_ / util::path_of(*candidate.state.bundle);
            if (!fs::exists(fs::symlink_status(own))) run_.missing.push_back(*candidate.state.bundle);
            if (store_objects(own) && holds_every_object(local_, candidate.state)) return true;
        }
        for (bool progress = true; progress;) {
            progress = false;
            for (const auto& bundle : list_bundle_candidates(dir_)) progress = store_objects(bundle) || progress;
            if (holds_every_object(local_, candidate.state)) return true;
        }
        return false;
    }

    // Stores a bundle's objects, once it is taken in and checked; no ref moves, refs come from ref
    // states alone. False when it is not here, refused, already stored, or builds on objects that
    // are not here yet (then it is tried again later).
    bool store_objects(const fs::path& bundle) {
        const std::string file = bundle.filename().string();
        if (stored_.count(file) || refused_files_.count(file) || !fs::exists(fs::symlink_status(bundle))) return false;
        TakenBundle taken;
        try {
            taken = take_bundle(bundle, work_, signers_);
        } catch (const fs::filesystem_error& e) {
            refused_files_.insert(file);
            refuse(file, "읽을 수 없음: " + e.code().message());
            return false;
        }
        if (refused_at_intake(file, taken)) {
            refused_files_.insert(file);
            return false;
        }
        log_.info(fmt::format("[{}] 번들 처리: {}", name_, file));
        if (!git_bundle_verify(taken.copy->path(), local_)) {
            unverified_.insert(file);
            return false;
        }
        git_bundle_unbundle(local_, taken.copy->path());
        stored_.insert(file);
        unverified_.erase(file);
        ++run_.bundles_fetched;
        return true;
    }

    const std::string& name_;
    fs::path local_;
    fs::path dir_;
    fs::path work_;
    const std::optional<fs::path>& signers_;
    spdlog::logger& log_;
    AppliedTransfers done_;
    RefStateRun run_;
    std::set<std::string> stored_;
    std::set<std::string> refused_files_;
    std::set<std::string> unverified_;  // its prerequisites were missing when last tried
};

}  // namespace

bool has_ref_states(const fs::path& bundle_dir) { return !ref_state_files(bundle_dir).empty(); }

bool has_new_ref_states(const fs::path& bundle_dir, const fs::path& local_repo) {
    const auto files = ref_state_files(bundle_dir);
    if (files.empty()) return false;
    const AppliedTransfers done(local_repo);
    return std::any_of(files.begin(), files.end(), [&](const fs::path& f) { return !done.took_file(f.filename().string()); });
}

RefStateRun apply_ref_states(const std::string& name, const fs::path& local_repo, const fs::path& bundle_dir,
                             const fs::path& work_dir, const std::optional<fs::path>& allowed_signers,
                             spdlog::logger& log) {
    return Applier(name, local_repo, bundle_dir, work_dir, allowed_signers, log).run();
}

}  // namespace tidelane
