#pragma once
// manifest.json in the shared folder: the per-repository transfer state both sides share.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_stat.h"
#include "types.h"

namespace tidelane {

// The updates of a run reach the file together: when this long has passed since the last write,
// at flush (the end of a run) and when the store goes. A crash in between loses only records of
// bundles that are in the folder already: the fetch side makes them again from the refs recorded
// before, and the push side's selection takes them as they are.
inline constexpr std::chrono::seconds kManifestWriteDelay{5};
// Nor is the file written more often than once per this many times the last write took, so that
// a large manifest (75 MB for 200 repositories of 5,000 refs) costs at most 1% of a run.
inline constexpr int kManifestWriteCostShare = 100;
// Updates kept until the run's end: where a crash costs no more than doing the run's work again.
inline constexpr auto kManifestWritesAtEnd = std::chrono::steady_clock::duration::max();

class ManifestManager {
public:
    // `write_delay` zero writes every update at once. A manifest.json whose text is no manifest
    // gives a warning and the default document; one that is there but cannot be opened or read
    // (also after waiting while another program holds it) is an error.
    explicit ManifestManager(const std::filesystem::path& shared_folder,
                             std::chrono::steady_clock::duration write_delay = kManifestWriteDelay);
    // Writes what is pending; a failure is logged, not thrown.
    ~ManifestManager();
    ManifestManager(const ManifestManager&) = delete;
    ManifestManager& operator=(const ManifestManager&) = delete;

    // Records hold their refs as a packed string map (util/packed_string_map.h): read them with
    // refs_of. A copy of the record, or nullptr when there is none (or it is an empty object): the
    // workers of a run update the store while others read.
    std::shared_ptr<const nlohmann::ordered_json> get_repo_state(const std::string& repo_name) const;
    void update_repo_fetch(const std::string& repo_name, const std::string& bundle_file,
                           const std::string& bundle_type, const RefMap& refs,
                           const std::optional<std::string>& error = std::nullopt);
    // A failed or interrupted fetch: a record that carried something keeps its refs, bundle and
    // push state, so the next fetch continues from them (an incremental bundle, or none); only
    // its error and fetch time change. Without such a record, the failure row of update_repo_fetch.
    void record_fetch_failure(const std::string& repo_name, const std::string& error);
    // A fetch that found nothing new after a failed one: that failure's error is cleared (one
    // the push side wrote later is left to it).
    void clear_fetch_error(const std::string& repo_name);
    void update_repo_push(const std::string& repo_name,
                          const std::optional<std::string>& error = std::nullopt);
    // How long the repository's last fetch or push took (`side`: "fetch" or "push"), as
    // `last_<side>_seconds`, when this store changed its record; nothing otherwise.
    void record_duration(const std::string& repo_name, const std::string& side, double seconds);
    // What the last push found diverged on the closed remote (none: the member goes).
    void record_diverged(const std::string& repo_name, const std::vector<DivergedRef>& diverged);
    // Whether the repository's history uses Git LFS (`filter=lfs` in a `.gitattributes` of a tip
    // that travels): its file contents stay behind, and the record says so until they do not.
    void record_lfs(const std::string& repo_name, bool uses_lfs);
    // Puts the records of `names` in that order, in the places they take in the document; others
    // stay where they are. Workers that finish in another order than they started in create
    // records in that order.
    void order_records(const std::vector<std::string>& names);
    std::vector<std::string> get_unpushed_repos() const;
    // A copy of the `repos` object (an empty object when the document has none).
    nlohmann::ordered_json get_all_repos() const;
    // Writes the pending updates now, merged into the file as another process may have left it.
    // When that fails, their repositories join unsaved_repos, the updates stay in memory only,
    // and the failure passes on as one text that names the file and the reason.
    void flush();
    void save();
    // The repositories whose updates a failed flush could not write, in the order of the updates.
    std::vector<std::string> unsaved_repos() const;

    std::filesystem::path manifest_path;
    // Set where the push side keeps its own manifest (a one-way link): its pushes then make the
    // records that on a shared link only the fetch side makes.
    bool own_push_records = false;

private:
    nlohmann::ordered_json _load();
    platform::FileLock _open_locked() const;
    // Applies `change` to the store's document and keeps it for the next write, which makes it
    // again to the file's document when another process changed the file meanwhile; `change`
    // returns false when there is nothing to write.
    void _update(const std::string& repo_name, std::function<bool(nlohmann::ordered_json&)> change);
    void _flush();
    void _write();
    void _warn_load_failure(const std::string& failure);
    // Every member below: the workers of one run share the store.
    mutable std::mutex _mutex;
    nlohmann::ordered_json _data;
    struct Change {
        std::string repo;  // "" for a write of the whole document
        std::function<bool(nlohmann::ordered_json&)> apply;
    };
    std::vector<Change> _pending;
    std::vector<std::string> _unsaved;
    std::set<std::string> _changed;  // the repositories whose records this store changed
    bool _load_failure_told = false;
    std::optional<platform::FileStat> _known;  // the file's version that _data was read or written as
    std::chrono::steady_clock::duration _write_delay;
    std::chrono::steady_clock::time_point _last_write;
    std::chrono::steady_clock::duration _last_write_cost{};
};

// The `refs` member of a record as a RefMap; empty when absent, null or not an object.
RefMap refs_of(const nlohmann::ordered_json* state);

// The `diverged` member of a record; entries that are not objects with a text `ref` are left out.
std::vector<DivergedRef> diverged_of(const nlohmann::ordered_json* state);

// The `lfs` member of a record: true only when it is true.
bool uses_lfs(const nlohmann::ordered_json* state);

// A local wall-clock time as the manifest writes it: YYYY-MM-DDTHH:MM:SS, with .ffffff added
// when the microseconds are not zero.
std::string manifest_time_text(std::chrono::system_clock::time_point when);

}  // namespace tidelane
