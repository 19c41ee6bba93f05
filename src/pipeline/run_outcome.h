#pragma once
// How one run of a side ended, as those who watch it are told: its results and the records they
// left in the manifest.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "transfer/status_objects.h"
#include "types.h"

namespace tidelane {

struct RunOutcome {
    std::string side;  // "fetch" or "push"
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::vector<RepoResult> results;  // in the configuration's order
    // The text of a failure that ended the run before its repositories' results (no shared
    // folder, another run holding the lock, a manifest that cannot be read).
    std::optional<std::string> failure;
    // The manifest's records after the run, the repositories waiting for a push, and whose records
    // they are over a one-way link.
    nlohmann::ordered_json records = nlohmann::ordered_json::object();
    std::vector<std::string> unpushed;
    std::optional<LinkSide> one_way;

    // A run without results failed too: the configuration lists repositories, so only a `--repo`
    // that names none of them gives none, and nothing that was asked was done.
    bool failed() const { return failure.has_value() || results.empty() || count_errors(results) > 0; }
    double seconds() const { return std::chrono::duration<double>(ended - started).count(); }
};

}  // namespace tidelane
