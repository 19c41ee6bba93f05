#include "transfer/manifest.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <istream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "log/logging.h"
#include "platform/atomic_file.h"
#include "platform/fd_read_buffer.h"
#include "platform/file_stat.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "util/failure_text.h"
#include "util/json_reader.h"
#include "util/json_values.h"
#include "util/json_writer.h"
#include "util/local_clock.h"
#include "util/packed_string_map.h"

// Concurrency. Every write puts a complete new file in place of manifest.json by rename, so a
// reader or a crash meets the old document or the new one, whole. The lock therefore lives on
// the sibling file manifest.json.lock, which is never replaced: a lock on manifest.json itself
// would stay with the old file at the rename and no longer exclude anyone. Updates are kept and
// written together (kManifestWriteDelay): a write re-reads the file unless it is still the
// version this store last read or wrote, makes the pending changes to that document and then,
// holding the lock only for the short check-and-rename, replaces the file if it is still the
// version it read; if another process got there first the write starts again from the newer file,
// so two processes whose runs overlap both keep their changes. The lock is only ever tried, never
// waited for.
//
// A file that is there but cannot be opened or read (held by another program beyond the wait,
// refused by the system) stops the run: starting from an empty document would make the push side
// apply every bundle again. Only a document that can be read and is no manifest is replaced.
//
// Shapes. A document of another shape never stops a run:
// - top level not an object: nothing of it has a place in the document, so it is a load failure
//   (warning, default document; the next save keeps the text in manifest.json.bak);
// - `repos` not an object: read as absent; update_repo_fetch puts an empty object in its place;
// - a record that is not an object, or an empty one: read as absent; update_repo_fetch replaces
//   it, update_repo_push leaves it alone;
// - members of other types stay as they are; readers go by empty values (absent, null, false,
//   zero, "", [] or {} all count as not set) and leave out refs entries whose id is no text.

namespace tidelane {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using util::is_empty_value;
using util::member;

// Windows would say "(Windows)" here and lock a byte range instead.
const std::string kLockRefused =
    fmt::format("파일 잠금 실패 ({}), 잠금 없이 진행합니다.", platform::kIsWindows ? "Windows" : "Unix");

// Each failed attempt means another process replaced the file meanwhile, so this bounds only a
// file that keeps changing under an unending stream of writers.
constexpr int kReplaceAttempts = 64;
// A lock held by another writer is tried again this many times (with a fresh read each time)
// before the update goes on without it.
constexpr int kBusyLockAttempts = 8;

std::shared_ptr<spdlog::logger> logger() { return logging::get("tidelane.manifest"); }

Json default_document() {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["repos"] = Json::object();
    return doc;
}



const Json* repos_of(const Json& doc) {
    const Json* repos = member(doc, "repos");
    return repos && repos->is_object() ? repos : nullptr;
}

// An empty record for `name`, where the push side keeps records of its own; false when the
// document has no `repos` object to hold it.
bool start_record(Json& doc, const std::string& name) {
    if (!doc.is_object() || !doc.contains("repos") || !doc["repos"].is_object()) return false;
    doc["repos"][name] = Json::object();
    return true;
}

const Json* record_in(const Json& doc, const std::string& name) {
    const Json* repos = repos_of(doc);
    if (!repos) return nullptr;
    const auto it = repos->find(name);
    if (it == repos->end() || !it->is_object() || it->empty()) return nullptr;
    return &*it;
}

// Refs are by far the bulk of a manifest, so the store holds each record's refs packed.
const util::ReadOptions kReadOptions{{"repos", "*", "refs"}};

Json refs_object(const RefMap& refs) {
    if (refs.empty()) return Json::object();
    util::PackedStringMapBuilder packed;
    for (const auto& [name, id] : refs) packed.add(name, id);
    return packed.take();
}

// manifest.json as one read found it.
struct Snapshot {
    bool present = false;
    platform::UniqueFd fd;
    std::optional<platform::FileStat> stat;
    std::optional<Json> document;
    std::string failure;           // why the text read is no document
    std::error_code unavailable;   // why a file that is there could not be opened or read
};

void parse_snapshot(Snapshot& snap);

// Without `parse` only opens the file, for a write that needs nothing but its backup.
Snapshot read_snapshot(const fs::path& path, bool parse) {
    Snapshot snap;
    // A link, FIFO or device in its place is refused outright: following it would copy another
    // file's bytes into the backup, and a FIFO would hang every command.
    try {
        snap.fd = platform::open_regular_file(path);
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::invalid_argument)
            throw std::runtime_error(fmt::format(
                "manifest 파일이 일반 파일이 아닙니다 (링크, FIFO, 장치나 폴더는 읽지 않습니다): {}", path.string()));
        snap.present = true;
        snap.unavailable = e.code();
        snap.stat = platform::stat_path(path);
        return snap;
    }
    if (!snap.fd) return snap;
    snap.present = true;
    snap.stat = platform::stat_fd(snap.fd.get(), path);
    if (parse) parse_snapshot(snap);
    return snap;
}

void parse_snapshot(Snapshot& snap) {
    platform::FdReadBuffer buffer(snap.fd.get());
    std::istream in(&buffer);
    try {
        Json doc = util::read_json(in, kReadOptions);
        if (buffer.error()) {
            snap.unavailable = buffer.error();
        } else if (!doc.is_object()) {
            snap.failure = "the top level is not a JSON object";
        } else {
            snap.document = std::move(doc);
        }
    } catch (const util::JsonReadError& e) {
        if (buffer.error()) snap.unavailable = buffer.error();
        else snap.failure = e.what();
    }
}

fs::path lock_path_of(const fs::path& manifest) { return fs::path(manifest).concat(".lock"); }

bool still_as_read(const fs::path& path, const Snapshot& snap) {
    const auto now = platform::stat_path(path);
    if (!snap.present || !snap.stat) return !now && !snap.present;
    return now && now->same_version(*snap.stat);
}

struct Attempts {
    int made = 0;
    int busy = 0;
    bool told_unlocked = false;
    bool last() const { return made >= kReplaceAttempts; }
};

// A random pause before the next attempt after a collision, growing with the attempts, so that
// two writers that keep colliding fall out of step instead of one starving (at most ~2 s in all).
void back_off(int attempt) {
    static thread_local std::minstd_rand random(static_cast<unsigned>(platform::current_process_id()) ^
                                                static_cast<unsigned>(std::random_device{}()));
    const int ceiling_ms = 1 << std::min(attempt, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (static_cast<unsigned long>(ceiling_ms) * 1000)));
}

// Backs up the file as `current` read it and puts `doc` in its place, unless the file changed
// meanwhile or another writer holds the lock: then false, and the caller starts again. `written`
// becomes the new file's version when the lock was held up to it (no other writer can have come
// in between), else nothing.
bool put_in_place(const Json& doc, Snapshot& current, const fs::path& path, Attempts& attempts,
                  std::optional<platform::FileStat>& written) {
    if (!still_as_read(path, current) && !attempts.last()) return false;

    std::optional<platform::AtomicFile> backup;
    if (current.present) {
        if (current.unavailable) throw fs::filesystem_error("cannot read", path, current.unavailable);
        backup.emplace(fs::path(path).concat(".bak"));
        backup->copy_from(current.fd.get(), path);
        backup->set_mode(current.stat->mode);
        backup->set_times(current.stat->atime, current.stat->mtime);
        backup->sync();
        // Windows cannot replace a file that this process still holds open.
        current.fd.reset();
    }
    platform::AtomicFile replacement(path);
    util::write_json(doc, [&](std::string_view piece) { replacement.write(piece); });
    if (current.stat) replacement.set_mode(current.stat->mode);
    replacement.sync();

    platform::FileLock lock = platform::FileLock::try_exclusive(lock_path_of(path));
    if (lock.state() == platform::FileLock::State::busy && ++attempts.busy < kBusyLockAttempts &&
        !attempts.last())
        return false;
    if (!lock.held() && !attempts.told_unlocked) {
        logger()->debug(kLockRefused);
        attempts.told_unlocked = true;
    }
    if (!still_as_read(path, current)) {
        if (!attempts.last()) return false;
        throw std::runtime_error(fmt::format("{} kept changing while it was being updated ({} attempts)",
                                             path.string(), attempts.made));
    }
    if (backup) backup->commit();
    replacement.commit();
    written = lock.held() ? platform::stat_path(path) : std::nullopt;
    lock = platform::FileLock();
    platform::sync_folder(path.parent_path());
    return true;
}

// The record of a fetch as the store's update table has it: the refs the bundle covers, the
// bundle and its type, and a new bundle waits for the push side.
void put_fetch_record(Json& doc, const std::string& repo_name, const std::string& now, const std::string& bundle_file,
                      const std::string& bundle_type, const Json& new_refs, const std::optional<std::string>& error) {
    Json& repos = doc["repos"];
    if (!repos.is_object()) repos = Json::object();
    const Json* previous = record_in(doc, repo_name);
    const Json* previous_pushed = previous ? member(*previous, "pushed") : nullptr;
    const Json* previous_push_time = previous ? member(*previous, "push_time") : nullptr;

    Json record = Json::object();
    record["last_fetch_time"] = now;
    record["last_bundle_file"] = bundle_file;
    record["last_bundle_type"] = bundle_type;
    record["refs"] = new_refs;
    record["pushed"] = !bundle_file.empty() ? Json(false) : previous_pushed ? *previous_pushed : Json(false);
    record["push_time"] = previous_push_time ? *previous_push_time : Json(nullptr);
    record["error"] = error ? Json(*error) : Json(nullptr);
    repos[repo_name] = std::move(record);
}

}  // namespace

std::string manifest_time_text(std::chrono::system_clock::time_point when) {
    return util::format_local_with_micros(util::local_micros(when), "%Y-%m-%dT%H:%M:%S");
}

ManifestManager::ManifestManager(const fs::path& shared_folder, std::chrono::steady_clock::duration write_delay)
    : manifest_path(shared_folder / "manifest.json"),
      _write_delay(write_delay),
      _last_write(std::chrono::steady_clock::now()) {
    _data = _load();
    // Reading the file costs about what writing it does: until a write shows its own cost, the
    // read's stands in, so that a large file is not written again a few seconds into the run.
    const auto loaded = std::chrono::steady_clock::now();
    _last_write_cost = loaded - _last_write;
    _last_write = loaded;
}

ManifestManager::~ManifestManager() {
    // The records of repositories already done, when a run ends early (an interrupt, a failure
    // of the run itself); a normal run has flushed them.
    try {
        flush();
    } catch (const std::exception& e) {
        logger()->warn(e.what());
    }
}

platform::FileLock ManifestManager::_open_locked() const {
    return platform::FileLock::try_exclusive(lock_path_of(manifest_path));
}

Json ManifestManager::_load() {
    if (!platform::stat_path(manifest_path)) return default_document();
    const platform::FileLock lock = _open_locked();
    if (!lock.held()) logger()->debug(kLockRefused);
    Snapshot snap = read_snapshot(manifest_path, true);
    if (!snap.present) return default_document();
    if (snap.unavailable)
        throw std::runtime_error(fmt::format("manifest를 읽을 수 없어 중단합니다 (초기화하지 않습니다): {}: {}",
                                             manifest_path.string(), util::reason_text(snap.unavailable)));
    if (!snap.document) {
        _warn_load_failure(snap.failure);
        return default_document();
    }
    _known = snap.stat;
    return std::move(*snap.document);
}

void ManifestManager::_warn_load_failure(const std::string& failure) {
    // Once per store: the write that replaces the file meets the same broken text again.
    if (_load_failure_told) return;
    _load_failure_told = true;
    logger()->warn(fmt::format("manifest 로드 실패, 초기화합니다: {}", failure));
}

std::shared_ptr<const Json> ManifestManager::get_repo_state(const std::string& repo_name) const {
    const std::lock_guard lock(_mutex);
    const Json* record = record_in(_data, repo_name);
    return record ? std::make_shared<const Json>(*record) : nullptr;
}

Json ManifestManager::get_all_repos() const {
    const std::lock_guard lock(_mutex);
    const Json* repos = repos_of(_data);
    return repos ? *repos : Json::object();
}

std::vector<std::string> ManifestManager::get_unpushed_repos() const {
    std::vector<std::string> names;
    const Json repos = get_all_repos();
    for (const auto& [name, record] : repos.items()) {
        if (!record.is_object()) continue;
        const Json* pushed = member(record, "pushed");
        const Json* bundle = member(record, "last_bundle_file");
        if (pushed && is_empty_value(*pushed) && bundle && !is_empty_value(*bundle)) names.push_back(name);
    }
    return names;
}

void ManifestManager::update_repo_fetch(const std::string& repo_name, const std::string& bundle_file,
                                        const std::string& bundle_type, const RefMap& refs,
                                        const std::optional<std::string>& error) {
    const std::string now = manifest_time_text(std::chrono::system_clock::now());
    const Json new_refs = refs_object(refs);
    _update(repo_name, [=](Json& doc) {
        put_fetch_record(doc, repo_name, now, bundle_file, bundle_type, new_refs, error);
        return true;
    });
}

void ManifestManager::record_fetch_failure(const std::string& repo_name, const std::string& error) {
    const std::string now = manifest_time_text(std::chrono::system_clock::now());
    _update(repo_name, [=](Json& doc) {
        if (!record_in(doc, repo_name)) {
            put_fetch_record(doc, repo_name, now, "", "", refs_object(RefMap{}), error);
            return true;
        }
        Json& record = doc["repos"][repo_name];
        record["last_fetch_time"] = now;
        record["error"] = error;
        return true;
    });
}

void ManifestManager::clear_fetch_error(const std::string& repo_name) {
    const auto fetch_failed_last = [](const Json& record) {
        const Json* error = member(record, "error");
        const Json* fetched = member(record, "last_fetch_time");
        const Json* pushed = member(record, "push_time");
        if (!error || is_empty_value(*error) || !fetched || !fetched->is_string()) return false;
        return !pushed || !pushed->is_string() || fetched->get_ref<const std::string&>() > pushed->get_ref<const std::string&>();
    };
    const auto seen = get_repo_state(repo_name);
    if (!seen || !fetch_failed_last(*seen)) return;
    const std::string now = manifest_time_text(std::chrono::system_clock::now());
    _update(repo_name, [=](Json& doc) {
        if (!record_in(doc, repo_name) || !fetch_failed_last(doc["repos"][repo_name])) return false;
        Json& record = doc["repos"][repo_name];
        record["last_fetch_time"] = now;
        record["error"] = nullptr;
        return true;
    });
}

void ManifestManager::update_repo_push(const std::string& repo_name, const std::optional<std::string>& error) {
    const std::string now = manifest_time_text(std::chrono::system_clock::now());
    // The record as this run read it: the bundles it pushed are the ones that record named.
    const auto seen = get_repo_state(repo_name);
    const Json seen_fetch_time = seen && member(*seen, "last_fetch_time") ? *member(*seen, "last_fetch_time") : Json();
    const Json seen_bundle = seen && member(*seen, "last_bundle_file") ? *member(*seen, "last_bundle_file") : Json();
    const bool had_record = seen != nullptr;
    const bool own = own_push_records;
    _update(repo_name, [=](Json& doc) {
        if (!record_in(doc, repo_name) && !(own && start_record(doc, repo_name))) return false;
        Json& record = doc["repos"][repo_name];
        const auto value_or_null = [&](const char* name) {
            const Json* m = member(record, name);
            return m ? *m : Json();
        };
        // A bundle that the fetch side recorded after this run read the manifest has not been
        // pushed by it: marking it pushed would make the push side skip it for good.
        const bool same_bundle = had_record && value_or_null("last_fetch_time") == seen_fetch_time &&
                                 value_or_null("last_bundle_file") == seen_bundle;
        if (error) record["pushed"] = false;
        else if (same_bundle || own) record["pushed"] = true;
        record["push_time"] = now;
        record["error"] = error ? Json(*error) : Json(nullptr);
        return true;
    });
}

void ManifestManager::record_duration(const std::string& repo_name, const std::string& side, double seconds) {
    {
        // A run that changed nothing leaves the file as it was: a time alone is not worth
        // rewriting a manifest of thousands of refs.
        const std::lock_guard lock(_mutex);
        if (!_changed.count(repo_name)) return;
    }
    const double milliseconds = std::round(seconds * 1000);
    _update(repo_name, [repo_name, key = "last_" + side + "_seconds", value = milliseconds / 1000](Json& doc) {
        if (!record_in(doc, repo_name)) return false;
        doc["repos"][repo_name][key] = value;
        return true;
    });
}

void ManifestManager::order_records(const std::vector<std::string>& names) {
    _update("", [names](Json& doc) {
        if (!doc.is_object() || !doc.contains("repos") || !doc["repos"].is_object()) return false;
        Json& repos = doc["repos"];
        const auto is_named = [&](const std::string& key) { return std::find(names.begin(), names.end(), key) != names.end(); };
        std::vector<std::string> keys;
        for (auto it = repos.begin(); it != repos.end(); ++it) keys.push_back(it.key());
        // The named records, in the order given, into the places named records take.
        std::vector<std::string> wanted;
        for (const auto& name : names)
            if (repos.contains(name) && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
        std::vector<std::string> order = keys;
        std::size_t next = 0;
        for (auto& key : order)
            if (is_named(key)) key = wanted[next++];
        if (order == keys) return false;
        Json ordered = Json::object();
        for (const auto& key : order) ordered[key] = std::move(repos[key]);
        repos = std::move(ordered);
        return true;
    });
}

void ManifestManager::record_diverged(const std::string& repo_name, const std::vector<DivergedRef>& diverged) {
    Json list = Json::array();
    for (const auto& d : diverged) {
        Json entry = {{"ref", d.ref}, {"commit", d.commit}, {"action", d.action}};
        if (!d.kept_as.empty()) entry["kept_as"] = d.kept_as;
        list.push_back(std::move(entry));
    }
    _update(repo_name, [repo_name, list = std::move(list), own = own_push_records](Json& doc) {
        if (!record_in(doc, repo_name) && !(own && start_record(doc, repo_name))) return false;
        Json& record = doc["repos"][repo_name];
        if (list.empty()) return record.erase("diverged") > 0;
        record["diverged"] = list;
        return true;
    });
}

void ManifestManager::record_lfs(const std::string& repo_name, bool lfs) {
    _update(repo_name, [repo_name, lfs](Json& doc) {
        if (!record_in(doc, repo_name)) return false;
        Json& record = doc["repos"][repo_name];
        if (!lfs) return record.erase("lfs") > 0;
        if (uses_lfs(&record)) return false;
        record["lfs"] = true;
        return true;
    });
}

void ManifestManager::save() {
    const std::lock_guard lock(_mutex);
    _pending.push_back({"", [](Json&) { return true; }});
    _flush();
}

void ManifestManager::_update(const std::string& repo_name, std::function<bool(Json&)> change) {
    const std::lock_guard lock(_mutex);
    if (!change(_data)) return;
    _changed.insert(repo_name);
    _pending.push_back({repo_name, std::move(change)});
    if (_write_delay <= std::chrono::steady_clock::duration::zero()) return _flush();
    const auto now = std::chrono::steady_clock::now();
    if (now - _last_write < std::max(_write_delay, kManifestWriteCostShare * _last_write_cost)) return;
    // A write on the way only guards against a crash; the run's last one tells whether the
    // records were kept.
    try {
        _write();
    } catch (const std::exception& e) {
        logger()->warn(fmt::format("manifest 저장 실패, 실행이 끝날 때 다시 시도합니다: {}", util::failure_text(e)));
        _last_write = std::chrono::steady_clock::now();
        _last_write_cost = _last_write - now;
    }
}

void ManifestManager::flush() {
    const std::lock_guard lock(_mutex);
    _flush();
}

std::vector<std::string> ManifestManager::unsaved_repos() const {
    const std::lock_guard lock(_mutex);
    return _unsaved;
}

void ManifestManager::_flush() {
    if (_pending.empty()) return;
    try {
        _write();
    } catch (const std::exception& e) {
        // The caller reports these records as not kept; the store does not try them again.
        for (const auto& [name, change] : _pending)
            if (!name.empty() && std::find(_unsaved.begin(), _unsaved.end(), name) == _unsaved.end())
                _unsaved.push_back(name);
        _pending.clear();
        throw std::runtime_error(
            fmt::format("manifest를 저장하지 못했습니다: {} ({})", manifest_path.string(), util::failure_text(e)));
    }
}

void ManifestManager::_write() {
    const auto started = std::chrono::steady_clock::now();
    // Made only when written to: reading (status, the push side) never makes the shared folder.
    fs::create_directories(manifest_path.parent_path());
    Attempts attempts;
    for (;;) {
        ++attempts.made;
        Snapshot current = read_snapshot(manifest_path, false);
        // The file as this store last read or wrote it is what the store holds, less the pending
        // changes, so it needs no new read. Otherwise the changes are made again to the document
        // in the file as it is now; a missing or broken file gives way to what this store holds.
        // The rules are idempotent, so a document that already carries one is no harm.
        const bool known = _known && current.stat && current.stat->same_version(*_known);
        if (!known) {
            if (current.fd) parse_snapshot(current);
            if (current.unavailable) throw fs::filesystem_error("cannot read", manifest_path, current.unavailable);
            if (current.document) _data = std::move(*current.document);
            else if (current.present) _warn_load_failure(current.failure);
            bool any = false;
            for (const auto& [name, change] : _pending) any = change(_data) || any;
            if (!any) {
                // The store now holds the file as it is: the next write need not read it again.
                if (current.document || !current.present) _known = current.stat;
                _pending.clear();
                return;
            }
        }
        std::optional<platform::FileStat> written;
        if (!put_in_place(_data, current, manifest_path, attempts, written)) {
            back_off(attempts.made);
            continue;
        }
        _pending.clear();
        _known = written;
        _last_write = std::chrono::steady_clock::now();
        _last_write_cost = _last_write - started;
        logger()->debug(fmt::format("manifest 저장 완료: {}", manifest_path.string()));
        return;
    }
}

RefMap refs_of(const Json* state) {
    RefMap refs;
    if (!state) return refs;
    const Json* object = member(*state, "refs");
    if (object && util::is_packed_string_map(*object)) {
        for (const auto& [name, id] : util::PackedMembers(*object)) refs.emplace_back(name, id);
        return refs;
    }
    if (!object || !object->is_object()) return refs;
    refs.reserve(object->size());
    for (const auto& [name, id] : object->items()) {
        if (id.is_string()) refs.emplace_back(name, id.get<std::string>());
    }
    return refs;
}

std::vector<DivergedRef> diverged_of(const Json* state) {
    std::vector<DivergedRef> diverged;
    const Json* list = state ? member(*state, "diverged") : nullptr;
    if (!list || !list->is_array()) return diverged;
    const auto text = [](const Json& entry, const char* key) {
        const Json* value = member(entry, key);
        return value && value->is_string() ? value->get<std::string>() : std::string();
    };
    for (const auto& entry : *list) {
        if (!entry.is_object() || text(entry, "ref").empty()) continue;
        diverged.push_back({text(entry, "ref"), text(entry, "commit"), text(entry, "action"), text(entry, "kept_as")});
    }
    return diverged;
}

bool uses_lfs(const Json* state) {
    const Json* lfs = state ? member(*state, "lfs") : nullptr;
    return lfs && lfs->is_boolean() && lfs->get<bool>();
}

}  // namespace tidelane
