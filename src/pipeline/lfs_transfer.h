#pragma once
// Git LFS contents across the link: the fetch side gathers the objects that a transfer's new
// pointers name into an archive beside its bundle; the push side stores them in its local
// repository, makes sure every pointer the new refs reach has its object, and sends the objects to
// the closed remote before any ref that needs them.
#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace tidelane {

// The objects of one transfer, gathered from the mirror's store into a private archive (removed
// with the object).
class LfsGathering {
public:
    // `carried`: the refs the closed side was sent before (their pointers' objects went then).
    LfsGathering(std::string name, std::filesystem::path mirror, RefMap current, RefMap carried,
                 std::filesystem::path work_dir);
    ~LfsGathering();
    LfsGathering(const LfsGathering&) = delete;
    LfsGathering& operator=(const LfsGathering&) = delete;

    // Writes the archive of the objects new to the closed side; with `everything` (a full
    // transfer) of every object the refs reach. No archive when none is new. std::runtime_error
    // names an object the mirror's store lacks.
    void gather(bool everything);
    // The private archive, when the transfer has new objects.
    const std::optional<std::filesystem::path>& archive() const { return archive_; }
    std::size_t objects() const { return objects_; }

private:
    std::string name_;
    std::filesystem::path mirror_;
    RefMap current_;
    RefMap carried_;
    std::filesystem::path work_dir_;
    std::optional<std::filesystem::path> archive_;
    std::size_t objects_ = 0;
};

// The store of a bare repository: "<repo>/lfs".
std::filesystem::path lfs_store_of(const std::filesystem::path& repo);

// The oids of the LFS pointers reachable from `refs` and from none of `before` whose objects the
// store of `repo` lacks.
std::vector<std::string> missing_lfs_objects(const std::filesystem::path& repo, const RefMap& refs, const RefMap& before);

// `git lfs push --all` to the remote "origin" (reached as `remote`), tried once more after a failure.
void push_lfs_objects(const std::string& name, const std::filesystem::path& repo, const GitRemote& remote,
                      spdlog::logger& log);

}  // namespace tidelane
