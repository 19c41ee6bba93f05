#include "pusher.h"

#include <stdexcept>

namespace tidelane {
Pusher::Pusher(SyncConfig c, bool d, std::optional<std::string> t)
    : cfg(std::move(c)), dry_run(d), target_repo(std::move(t)), manifest("") {}
std::vector<RepoResult> Pusher::run() { throw std::logic_error("the push command is not available yet"); }
}  // namespace tidelane
