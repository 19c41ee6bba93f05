#pragma once
// Records shared by the pipelines, the manifest store and the command layer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tidelane {

// Full ref name to object id, in the order git listed them; names are unique.
using RefMap = std::vector<std::pair<std::string, std::string>>;

// A RefMap looked up by name, built once for every comparison with it; views the RefMap, which
// must outlive it.
class RefIndex {
public:
    explicit RefIndex(const RefMap& refs);
    const RefMap& refs() const { return refs_; }
    // Whether `name` is there with `id`.
    bool holds(std::string_view name, std::string_view id) const;
    // The id of `name`, or nothing when it is not there.
    std::optional<std::string> id_of(std::string_view name) const;
    // Same names with the same ids, order aside.
    bool same_as(const RefMap& other) const;

private:
    const RefMap& refs_;
    std::unordered_map<std::string_view, std::string_view> ids_;
};

// Same names with the same ids, order aside.
bool same_refs(const RefMap& a, const RefMap& b);

// Whether each name comes after the one before it, as git lists refs: then none repeats.
bool names_rise(const RefMap& refs);

// Finds the names of one listing in another, the caller walking its own in order. Two listings of
// one repository's refs mostly hold the same names in the same order, so each name is looked for
// first just after where the last one was found; only the others are searched for, by name order
// when the names rise (as git lists them), otherwise through an index. Views the RefMap, which
// must outlive it.
class RefWalk {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    explicit RefWalk(const RefMap& refs) : refs_(refs) {}
    // The place of `name` in the RefMap, or npos.
    std::size_t find(std::string_view name);

private:
    std::size_t search(std::string_view name);

    const RefMap& refs_;
    std::size_t next_ = 0;
    std::optional<bool> rising_;
    std::unordered_map<std::string_view, std::size_t> at_;
};

// A remote as git is sent to it: the URL git is given, which never holds the access token, and
// the environment entries that hand the token to git for that URL alone (nothing on a command
// line or in a repository's configuration). Built from a plain URL it carries no credential.
struct GitRemote {
    GitRemote(std::string plain_url = {}) : url(std::move(plain_url)) {}  // NOLINT: a URL is a remote
    std::string url;
    std::vector<std::pair<std::string, std::string>> env;
    // Texts that must never appear in anything git says (the token and its encoded forms).
    std::vector<std::string> secrets;
    // The time limit of a clone, fetch or push, in seconds, when the configuration sets one for a
    // slow link; otherwise each operation's own.
    std::optional<int> time_limit_seconds;
    // The length of one second of the pauses before a run that the host turned away is tried
    // again (see git/busy_host.h); tests shorten it, as TimeLimit's.
    std::chrono::milliseconds pause_second{std::chrono::seconds(1)};
};

// Git settings for one run, each given as "-c <name>=<value>".
using GitSettings = std::vector<std::pair<std::string, std::string>>;

// A ref that the closed remote held at a commit that never came through this system, and what
// the push did with it.
struct DivergedRef {
    std::string ref;
    std::string commit;  // the closed remote's id there
    std::string action;  // "kept" (to kept_as, then moved), "left" (a tag, as it is), "skipped", "overwritten"
    std::string kept_as;  // the kept branch, for "kept"
};

// "refs/heads/main → refs/heads/tidelane-kept/main/20261217_093000 (1a2b3c4)" and the like.
std::string diverged_text(const DivergedRef& diverged);

// What a pipeline returns for one repository; an empty optional is a field that is absent.
struct RepoResult {
    std::string repo;
    std::string status;  // "ok", "error" or "dry-run"
    std::optional<std::string> type;
    std::optional<std::string> bundle;  // absent also stands for the null of a "no-change" result
    std::optional<double> size_mb;
    std::optional<long long> bundles_processed;
    std::optional<long long> bundles_pending;
    std::optional<std::string> error;
    std::vector<DivergedRef> diverged;
    double seconds = 0;  // how long the repository's work took
    std::uint64_t bytes = 0;  // written to the shared folder (fetch) or taken from it (push)
    std::size_t parts = 0;    // parts of bundles in parts among them
};

// The results with status "ok" (no-change included; dry runs and errors not).
std::size_t count_ok(const std::vector<RepoResult>& results);
// The results with status "error".
std::size_t count_errors(const std::vector<RepoResult>& results);

}  // namespace tidelane
