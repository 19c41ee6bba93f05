/*
 * Keeps the run settings it is given; start throws std::logic_error without reading them, stop
 * changes nothing, and is_running reports what _running holds.
 */
#include "daemon.h"

#include <stdexcept>

namespace tidelane {
SyncDaemon::SyncDaemon(std::string c, std::string m, long long i, std::optional<std::string> t)
    : config_path(std::move(c)), mode(std::move(m)), interval_minutes(i), target_repo(std::move(t)) {}
void SyncDaemon::start() { throw std::logic_error("the run command is not available yet"); }
void SyncDaemon::stop() {}
bool SyncDaemon::is_running() const { return _running.load(); }
}  // namespace tidelane
