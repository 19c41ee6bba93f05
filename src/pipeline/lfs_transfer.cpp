/*
 * Works out which LFS objects a set of refs needs by asking git for the pointers its tips reach,
 * less those that earlier refs reach, and looks each one up by oid in the repository's own store.
 * Gathering stops with an error when an object is absent, while the check for missing objects
 * returns the list to its caller. The archive lives as long as the object that gathered it, so it
 * must be used before that object goes.
 */
#include "pipeline/lfs_transfer.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "errors.h"
#include "git/git_lfs.h"
#include "transfer/lfs_archive.h"
#include "util/short_list.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

// Refs at one commit give one tip: main and v1 at A with dev at B yield {A, B}.
std::vector<std::string> tips_of(const RefMap& refs) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> tips;
    for (const auto& [ref, id] : refs)
        if (seen.insert(id).second) tips.push_back(id);
    return tips;
}

}  // namespace

LfsGathering::LfsGathering(std::string name, fs::path mirror, RefMap current, RefMap carried, fs::path work_dir)
    : name_(std::move(name)),
      mirror_(std::move(mirror)),
      current_(std::move(current)),
      carried_(std::move(carried)),
      work_dir_(std::move(work_dir)) {}

LfsGathering::~LfsGathering() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    if (archive_) fs::remove(*archive_, ec);
}

void LfsGathering::gather(bool everything) {
    // With main carried at A and now at B, only pointers that B reaches and A does not are listed;
    // an empty second list excludes nothing.
    const auto pointers = git_lfs_pointers(mirror_, tips_of(current_), everything ? std::vector<std::string>{} : tips_of(carried_));
    if (pointers.empty()) return;
    std::vector<LfsObjectFile> objects;
    std::vector<std::string> missing;
    const fs::path store = lfs_store_of(mirror_);
    for (const auto& pointer : pointers) {
        const fs::path file = lfs_object_path(store, pointer.oid);
        std::error_code ec;
        // symlink_status does not follow links, so a symlink in the store counts as missing.
        if (fs::is_regular_file(fs::symlink_status(file, ec))) objects.push_back({pointer.oid, file});
        else missing.push_back(pointer.oid);
    }
    // Thrown after the whole loop, so that one error covers all absent objects and no partial
    // archive is written.
    if (!missing.empty())
        throw std::runtime_error(fmt::format("LFS 개체를 upstream에서 받지 못했습니다 (저장소 {}): {}", name_,
                                             util::join_shortened(missing)));
    const fs::path archive = work_dir_ / "lfs-objects.tar";
    write_lfs_archive(objects, archive);
    // Set after the write, so a write that throws leaves archive() and objects() as they were.
    archive_ = archive;
    objects_ = objects.size();
}

fs::path lfs_store_of(const fs::path& repo) { return repo / "lfs"; }

std::vector<std::string> missing_lfs_objects(const fs::path& repo, const RefMap& refs, const RefMap& before) {
    std::vector<std::string> missing;
    const fs::path store = lfs_store_of(repo);
    for (const auto& pointer : git_lfs_pointers(repo, tips_of(refs), tips_of(before))) {
        std::error_code ec;
        // A failed lookup yields no regular file either, so it is reported as missing and does not
        // throw.
        if (!fs::is_regular_file(fs::symlink_status(lfs_object_path(store, pointer.oid), ec))) missing.push_back(pointer.oid);
    }
    return missing;
}

void push_lfs_objects(const std::string& name, const fs::path& repo, const GitRemote& remote, spdlog::logger& log) {
    try {
        git_lfs_push_all(repo, "origin", remote);
    } catch (const GitError& e) {
        log.warn(fmt::format("[{}] LFS push 재시도 ({}/{}): {}", name, 1, 2, e.what()));
        // A second GitError goes to the caller, which must not push refs then.
        git_lfs_push_all(repo, "origin", remote);
    }
}

}  // namespace tidelane
