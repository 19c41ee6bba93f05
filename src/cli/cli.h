#pragma once
// The front door: command line, handlers, logging set-up and the run summary.
#include <spdlog/common.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "types.h"

namespace tidelane {

// Reads the process's argument vector, runs the command and ends the process with its exit code.
[[noreturn]] void main(int argc, char** argv);

int cmd_fetch(const CliArgs& args);
int cmd_push(const CliArgs& args);
int cmd_status(const CliArgs& args);
int cmd_run(const CliArgs& args);

// Level DEBUG when verbose, else INFO; console sink always (standard output's own unless `console`
// is given), the dated file when log_folder is set.
void setup_logging(bool verbose, const std::optional<std::string>& log_folder, spdlog::sink_ptr console = nullptr);

// The run's summary on standard output; with `wall_seconds`, a last line with the run's time and
// its slowest repositories.
void _print_results(const std::string& action, const std::vector<RepoResult>& results,
                    std::optional<double> wall_seconds = std::nullopt);

}  // namespace tidelane
