/*
 * Stores the settings of a fetch; run throws std::logic_error at once, before any repository is
 * handled.
 */
#include "fetcher.h"

#include <stdexcept>

namespace tidelane {
Fetcher::Fetcher(SyncConfig c, bool d, std::optional<std::string> t)
    : cfg(std::move(c)), dry_run(d), target_repo(std::move(t)), manifest("") {}
std::vector<RepoResult> Fetcher::run() { throw std::logic_error("the fetch command is not available yet"); }
}  // namespace tidelane
