#include "pipeline/ref_state_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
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
        if (!newest_usable) return std::move(run_);
        const RefState& target = newest_usable->state;
        log_.info(fmt::format("[{}] ref 상태 적용: {} (순번 {}, ref {}개)", name_, newest_usable->file, target.sequence,
                              target.refs.size()));
        if (!target.refs.empty()) git_update_refs(local_, target.refs);
        // Older states that did not arrive whole are overtaken: nothing of them is needed any more.
        for (const auto& [sequence, candidate] : candidates)
            if (sequence <= target.sequence) done_.add(sequence, candidate.digest, candidate.file);
        run_.applied = target;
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

    // Fetches the state's bundle when the local repository lacks objects the state names; whether
    // every one of them is here afterwards.
    bool bring_objects(const Candidate& candidate) {
        if (holds_every_object(local_, candidate.state)) return true;
        if (!candidate.state.bundle) return false;
        const std::string& bundle_file = *candidate.state.bundle;
        const fs::path bundle = dir_ / util::path_of(bundle_file);
        if (!fs::exists(fs::symlink_status(bundle))) {
            run_.missing.push_back(bundle_file);
            return false;
        }
        log_.info(fmt::format("[{}] 번들 처리: {}", name_, bundle_file));
        TakenBundle taken;
        try {
            taken = take_bundle(bundle, work_, signers_);
        } catch (const fs::filesystem_error& e) {
            refuse(bundle_file, "읽을 수 없음: " + e.code().message());
            return false;
        }
        if (refused_at_intake(bundle_file, taken)) return false;
        if (!git_bundle_verify(taken.copy->path(), local_)) {
            refuse(bundle_file, "검증 실패");
            return false;
        }
        git_fetch_bundle(local_, taken.copy->path());
        ++run_.bundles_fetched;
        return holds_every_object(local_, candidate.state);
    }

    const std::string& name_;
    fs::path local_;
    fs::path dir_;
    fs::path work_;
    const std::optional<fs::path>& signers_;
    spdlog::logger& log_;
    AppliedTransfers done_;
    RefStateRun run_;
};

}  // namespace

bool has_ref_states(const fs::path& bundle_dir) { return !ref_state_files(bundle_dir).empty(); }

RefStateRun apply_ref_states(const std::string& name, const fs::path& local_repo, const fs::path& bundle_dir,
                             const fs::path& work_dir, const std::optional<fs::path>& allowed_signers,
                             spdlog::logger& log) {
    return Applier(name, local_repo, bundle_dir, work_dir, allowed_signers, log).run();
}

}  // namespace tidelane
