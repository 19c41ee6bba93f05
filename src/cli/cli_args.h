#pragma once
// The command-line grammar: top-level -h/--help and --version, four command words, each with its
// own options. Our own parser because none packaged for Debian gives the grammar's semantics
// (unique-prefix long options, options in order, exit code 2) without more glue than this file.
#include <optional>
#include <string>
#include <vector>

namespace tidelane {

// The parsed command line.
struct CliArgs {
    std::string command;  // "fetch", "push", "status" or "run"
    std::string config;
    bool verbose = false;
    bool dry_run = false;
    std::optional<std::string> repo;
    std::optional<std::string> mode;  // `run` only
    long long interval = 30;          // `run` only
    std::optional<int> jobs;          // `fetch`, `push` and `run`: overrides the configuration's
    bool json = false;                // `status` only
    bool full = false;                // `fetch` only: a full bundle for every repository chosen
};

struct ParseOutcome {
    enum class Kind { Run, Help, Version, UsageError } kind = Kind::Run;
    CliArgs args;      // Kind::Run
    std::string text;  // Help and Version: for standard output; UsageError: for standard error
};

// `argv` without the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& argv);

}  // namespace tidelane
