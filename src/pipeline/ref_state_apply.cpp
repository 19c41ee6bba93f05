#include "pipeline/ref_state_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "git/git_bundle.h"
#include "git/settled_refs.h"
#include "platform/folder_listing.h"
#include "platform/regular_file.h"
#include "transfer/applied_transfers.h"
#include "transfer/bundle_assembly.h"
#include "transfer/bundle_parts.h"
#include "transfer/bundle_file.h"
#include "transfer/bundle_intake.h"
#include "transfer/lfs_archive.h"
#include "pipeline/lfs_transfer.h"
#include "util/short_list.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

struct Candidate {
    RefState state;
    std::string digest;
    std::string file;
    std::string text;  // the checked file's content, which the state was read from
};

class Applier {
public:
    Applier(const std::string& name, const fs::path& local_repo, const IncomingScope& scope, const fs::path& work_dir,
            const std::optional<fs::path>& signers, spdlog::logger& log, bool lfs)
        : name_(name), local_(local_repo), incoming_(scope.files), only_named_(scope.only_named),
          renamed_(scope.renamed ? &scope.files : nullptr), work_(work_dir), signers_(signers), log_(log),
          done_(local_repo), lfs_(lfs) {}

    RefStateRun run() {
        std::map<long long, Candidate> candidates = read_new_states();
        const Candidate* newest_usable = nullptr;
        for (const auto& [sequence, candidate] : candidates) {
            if (bring_objects(candidate)) newest_usable = &candidate;
        }
        // What keeps the newest state waiting is named: a bundle whose prerequisites never came,
        // or, when no bundle is to blame, the objects themselves.
        // On a one-way link a transfer can be lost on the way; the ones after it then wait for it.
        if (!candidates.empty() && newest_usable != &candidates.rbegin()->second && only_named_) note_gap(candidates);
        // There, what never arrived is also the cause of any later bundle that git cannot verify.
        const bool explained = only_named_ && !(run_.gaps.empty() && run_.missing.empty());
        if (!candidates.empty() && newest_usable != &candidates.rbegin()->second && !explained) {
            for (const auto& file : unverified_) run_.refused.push_back(file + " (검증 실패)");
            if (run_.refused.empty() && run_.missing.empty())
                run_.refused.push_back(candidates.rbegin()->second.file + " (가리키는 개체가 로컬 저장소에 없습니다)");
        }
        if (!newest_usable) {
            run_.current = done_.kept_state();
            return std::move(run_);
        }
        const RefState& target = newest_usable->state;
        if (lfs_ && !lfs_complete(target)) {
            run_.current = done_.kept_state();
            return std::move(run_);
        }
        log_.info(fmt::format("[{}] ref 상태 적용: {} (순번 {}, ref {}개)", name_, newest_usable->file, target.sequence,
                              target.refs.size()));
        local_refs();
        // The listing is spent on the move: the refs after it are the run's.
        run_.local_refs = git_move_refs(local_, target.refs, std::move(*local_refs_));
        local_refs_.reset();
        done_.keep_state(newest_usable->text);
        // Older states that did not arrive whole are overtaken: nothing of them is needed any more.
        for (const auto& [sequence, candidate] : candidates)
            if (sequence <= target.sequence) done_.add(sequence, candidate.digest, candidate.file);
        run_.applied = true;
        run_.missing.clear();
        for (const auto& [sequence, candidate] : candidates)
            if (sequence > target.sequence && candidate.state.bundle && !arrived(candidate.state))
                run_.missing.push_back(*candidate.state.bundle);
        run_.gaps.erase(std::remove_if(run_.gaps.begin(), run_.gaps.end(), [&](long long gap) { return gap <= target.sequence; }),
                        run_.gaps.end());
        run_.current = std::move(candidates.at(target.sequence).state);
        return std::move(run_);
    }

private:
    // The local refs as they stand; nothing in a run moves them before the state is applied. While
    // they stand as the run that noted them settled left them, they are the state kept then.
    const RefMap& local_refs() {
        if (local_refs_) return *local_refs_;
        std::optional<RefState> kept;
        if (refs_known_settled(local_, applied_state_file(local_)) && (kept = done_.kept_state()))
            local_refs_ = std::move(kept->refs);
        else
            local_refs_ = git_get_refs(local_);
        return *local_refs_;
    }

    // The objects known to be in the local repository; nothing leaves it during a run.
    std::unordered_set<std::string>& present_ids() {
        if (!present_) {
            present_.emplace();
            for (const auto& [ref, id] : local_refs()) present_->insert(id);
        }
        return *present_;
    }

    // Whether every object the state names is in the local repository. What a local ref points at
    // is there, and no object leaves during a run, so only the others are asked of git, once: a
    // state lists thousands of refs, and most of them did not move.
    bool holds_every_object(const RefState& state) {
        const auto ids = unknown_ids(state);
        if (ids.empty()) return true;
        const auto found = git_present_objects(local_, ids);
        present_ids().insert(found.begin(), found.end());
        return found.size() == ids.size();
    }

    // The ids the state names that are not known to be here, each once.
    std::vector<std::string> unknown_ids(const RefState& state) {
        const auto& present = present_ids();
        std::vector<std::string> ids;
        for (const auto& [ref, id] : state.refs)
            if (!present.count(id)) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    // The sequence numbers that the states waiting here build on and that never came: later
    // transfers need their objects, so they wait for them (or for a full transfer).
    void note_gap(const std::map<long long, Candidate>& candidates) {
        for (long long sequence = done_.last_sequence() + 1; sequence < candidates.rbegin()->first; ++sequence) {
            if (candidates.count(sequence)) continue;
            run_.gaps.push_back(sequence);
            if (run_.gaps.size() >= kGapsShown) break;
        }
    }

    // Whether the state's bundle (every part of it) is among the incoming files, by name.
    bool arrived(const RefState& state) const {
        if (!state.indexed) return fs::exists(fs::symlink_status(own_bundle_path(*state.bundle)));
        if (state.parts.empty()) return !incoming_.candidates_for(*state.bundle, state.bundle_size.value_or(0)).empty();
        return std::all_of(state.parts.begin(), state.parts.end(),
                           [&](const TransferPart& part) { return !incoming_.candidates_for(part.file, part.size).empty(); });
    }

    // Where a bundle named by a state that does not index it stands: beside the state's files,
    // under that name (on Windows in any letter case, which the name given reaches).
    fs::path own_bundle_path(const std::string& file) const {
        for (const auto& incoming : incoming_.files)
            if (bundle_name_key(incoming.name) == bundle_name_key(file)) return incoming.path.parent_path() / util::path_of(file);
        return {};
    }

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
        for (const auto& path : ref_state_files(incoming_, name_, only_named_)) {
            const std::string file = path.filename().string();
            if (done_.took_file(file)) continue;
            TakenBundle taken;
            try {
                taken = take_bundle(path, work_, signers_, renamed_);
            } catch (const fs::filesystem_error& e) {
                refuse(file, "읽을 수 없음: " + e.code().message());
                continue;
            }
            if (refused_at_intake(file, taken)) continue;
            RefState state;
            std::string text;
            try {
                text = platform::read_regular_file(taken.copy->path(), kRefStateFileLimit);
                state = parse_ref_state(text);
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
            const long long sequence = state.sequence;
            const auto [at, fresh] =
                candidates.try_emplace(sequence, Candidate{std::move(state), taken.digest, file, std::move(text)});
            if (!fresh && at->second.digest != taken.digest) refuse(file, "같은 순번의 다른 ref 상태: " + at->second.file);
        }
        return candidates;
    }

    // The state's git objects, then its LFS archive's objects; whether both are here.
    bool bring_objects(const Candidate& candidate) {
        if (!bring_git_objects(candidate)) return false;
        const RefState& state = candidate.state;
        if (!state.lfs_archive) return true;
        if (!lfs_) {
            log_.warn(fmt::format("[{}] LFS 묶음 파일은 이 쪽 설정에 lfs: true가 없어 적용하지 않습니다: {}", name_,
                                  *state.lfs_archive));
            return true;
        }
        return store_lfs(state);
    }

    // Whether every LFS pointer that the state's refs reach and the local refs do not has its
    // object in the local store; the missing ones are named otherwise, and the refs wait.
    bool lfs_complete(const RefState& target) {
        const auto missing = missing_lfs_objects(local_, target.refs, local_refs());
        if (missing.empty()) return true;
        log_.error(fmt::format("[{}] LFS 개체가 로컬 저장소에 없어 ref를 옮기지 않습니다: {}", name_,
                               util::join_shortened(missing)));
        run_.refused.push_back(fmt::format("LFS 개체 없음 (저장소 {}): {}", name_, util::join_shortened(missing)));
        return false;
    }

    // The state's LFS archive, taken in and checked as its bundle is (by the state's hash when
    // indexed, else by its checksum file and signature), then every object checked and stored.
    bool store_lfs(const RefState& state) {
        const std::string& file = *state.lfs_archive;
        if (stored_lfs_.count(file)) return true;
        std::optional<PrivateCopy> copy;
        if (state.indexed) {
            AssembledBundle taken = assemble_transfer_file(
                {file, state.lfs_archive_size.value_or(0), state.lfs_archive_sha256.value_or("")}, state.lfs_archive_parts,
                incoming_, work_);
            if (taken.missing) {
                run_.missing.push_back(*taken.missing);
                return false;
            }
            if (taken.damaged) {
                log_.error(fmt::format("[{}] LFS 묶음 파일이 손상되었거나 불완전합니다: {}", name_, *taken.damaged));
                run_.refused.push_back(*taken.damaged);
                return false;
            }
            copy = std::move(taken.copy);
        } else {
            const fs::path path = own_bundle_path(file);
            if (path.empty()) {
                run_.missing.push_back(file);
                return false;
            }
            TakenBundle taken;
            try {
                taken = take_bundle(path, work_, signers_);
            } catch (const fs::filesystem_error& e) {
                refuse(file, "읽을 수 없음: " + e.code().message());
                return false;
            }
            if (refused_at_intake(file, taken)) return false;
            copy = std::move(taken.copy);
        }
        try {
            const auto oids = store_lfs_archive(copy->path(), lfs_store_of(local_));
            log_.info(fmt::format("[{}] LFS 개체 {}개 저장: {}", name_, oids.size(), file));
        } catch (const std::runtime_error& e) {
            refuse(file, e.what());
            return false;
        }
        stored_lfs_.insert(file);
        return true;
    }

    // Brings the objects the state names when the local repository lacks some: from the state's
    // own bundle, and when that is not enough (it builds on a transfer whose ref state never came)
    // from the other bundles of the folder, until nothing more helps. Whether every object is here.
    bool bring_git_objects(const Candidate& candidate) {
        if (unknown_ids(candidate.state).empty()) return true;
        // A state not applied yet names objects that only its own bundle brings, as a rule: git is
        // not asked about them before that bundle is stored, only when there is none to store.
        const bool own_bundle_waits = candidate.state.bundle && !stored_.count(*candidate.state.bundle);
        if (!own_bundle_waits && holds_every_object(candidate.state)) return true;
        if (candidate.state.indexed) {
            // An indexed transfer carries its own identity; a file without one proves nothing.
            if (!own_bundle_waits) return false;
            store_indexed(candidate.state);
            return holds_every_object(candidate.state);
        }
        if (candidate.state.bundle) {
            const fs::path own = own_bundle_path(*candidate.state.bundle);
            if (own.empty()) run_.missing.push_back(*candidate.state.bundle);
            else if (store_objects(own) && holds_every_object(candidate.state)) return true;
        }
        for (bool progress = true; progress;) {
            progress = false;
            for (const auto& bundle : plain_bundles()) progress = store_objects(bundle) || progress;
            if (holds_every_object(candidate.state)) return true;
        }
        return false;
    }

    // The bundle of an indexed state, put together from the incoming files and checked against the
    // state, then stored as store_objects does.
    bool store_indexed(const RefState& state) {
        const std::string& file = *state.bundle;
        if (stored_.count(file)) return false;
        AssembledBundle taken = assemble_bundle(state, incoming_, work_);
        if (taken.missing) {
            run_.missing.push_back(*taken.missing);
            return false;
        }
        if (taken.damaged) {
            log_.error(fmt::format("[{}] 번들 파일이 손상되었거나 불완전합니다 (bundle damaged or incomplete): {}", name_,
                                   *taken.damaged));
            run_.refused.push_back(*taken.damaged);
            return false;
        }
        log_.info(fmt::format("[{}] 번들 처리: {}{}", name_, file,
                              state.parts.empty() ? "" : fmt::format(" (조각 {}개)", state.parts.size())));
        return store_copy(file, taken.copy->path());
    }

    // The whole bundles among the incoming files, by name, as the folder's order gives them.
    std::vector<fs::path> plain_bundles() const {
        std::vector<fs::path> bundles;
        for (const auto& file : incoming_.files)
            if (is_bundle_name(file.name) && !is_part_name(file.name)) bundles.push_back(file.path);
        return bundles;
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
        return store_copy(file, taken.copy->path());
    }

    // Stores the objects of a checked private copy, once git verified that what it builds on is here.
    bool store_copy(const std::string& file, const fs::path& copy) {
        const auto carried = git_bundle_unbundle(local_, copy);
        if (!carried) {
            unverified_.insert(file);
            return false;
        }
        // What the bundle's refs name is stored with it: a header naming an object its pack lacks
        // is still caught, by the ref move, which refuses a missing object.
        present_ids().insert(carried->begin(), carried->end());
        stored_.insert(file);
        unverified_.erase(file);
        ++run_.bundles_fetched;
        return true;
    }

    static constexpr std::size_t kGapsShown = 10;
    const std::string& name_;
    fs::path local_;
    const IncomingFiles& incoming_;
    bool only_named_;
    const IncomingFiles* renamed_;
    fs::path work_;
    const std::optional<fs::path>& signers_;
    spdlog::logger& log_;
    AppliedTransfers done_;
    RefStateRun run_;
    std::optional<RefMap> local_refs_;
    std::optional<std::unordered_set<std::string>> present_;
    std::set<std::string> stored_;
    std::set<std::string> refused_files_;
    std::set<std::string> unverified_;  // its prerequisites were missing when last tried
    bool lfs_;
    std::set<std::string> stored_lfs_;
};

}  // namespace

std::vector<fs::path> ref_state_files(const IncomingFiles& incoming, const std::string& name, bool only_named) {
    if (only_named) return incoming.ref_states_of(name);
    std::vector<fs::path> files;
    for (const auto& state : incoming.ref_states) files.push_back(state.path);
    return files;
}

bool has_new_ref_states(const std::vector<fs::path>& ref_states, const fs::path& local_repo) {
    if (ref_states.empty()) return false;
    const AppliedTransfers done(local_repo);
    return std::any_of(ref_states.begin(), ref_states.end(), [&](const fs::path& f) { return !done.took_file(f.filename().string()); });
}

RefStateRun apply_ref_states(const std::string& name, const fs::path& local_repo, const IncomingScope& scope,
                             const fs::path& work_dir, const std::optional<fs::path>& allowed_signers,
                             spdlog::logger& log, bool lfs) {
    return Applier(name, local_repo, scope, work_dir, allowed_signers, log, lfs).run();
}

}  // namespace tidelane
