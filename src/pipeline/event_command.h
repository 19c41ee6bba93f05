#pragma once
// The command an operator sets to hear of a run (`on_failure`, `on_success`): mail, a chat
// webhook, a heartbeat. It reads the run's document on its standard input; whatever becomes of it
// is only told in the log, never a failure of the transfer.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/run_outcome.h"

namespace tidelane {

// What the command reads: "event" ("failure" or "success"), "side", "started" and "ended" (local
// time as the manifest writes it), "seconds", the counts "total", "ok" and "failed", the names in
// "failed_repos", "error" (the text of a failure that ended the run before its results, else
// null), and "repos": the objects `status --json` prints, after the run.
nlohmann::ordered_json run_document(const RunOutcome& run);

// Runs `command` (a program, found on PATH when it names no folder, and its arguments) without a
// shell, with `input` on its standard input, ended at `limit`. The variables `hidden` name (the
// access token's) reach it empty. Failing to start, failing or running too long is one WARNING
// naming `key`; the arguments, which may hold a webhook's secret address, are never logged.
void run_event_command(const std::string& key, const std::vector<std::string>& command, const std::string& input,
                       std::chrono::seconds limit, const std::vector<std::string>& hidden);

}  // namespace tidelane
