#pragma once
// A host that turns a run away for now: it answered HTTP 429 ("too many requests"), said it rate
// limits, or reset the connection. Such a run is tried again after a pause that grows, or as long
// as the host asked in a Retry-After header; any other failure (a refused token, a missing
// repository, a host that cannot be reached) is final at once.
#include <optional>
#include <string_view>

namespace tidelane {

// Tries in all, the first included: pauses of 2, 4 and 8 seconds come between them.
inline constexpr int kHostAttempts = 4;
// A host that asks for a longer pause is not waited for: the run fails, and the next run asks again.
inline constexpr long long kLongestHostPause = 300;

// Whether git's error output says the host turned the run away (as git 2.39 words it).
bool host_turned_away(std::string_view git_said);

// The Retry-After of the last response in a GIT_TRACE_CURL trace, in whole seconds; nothing when
// that response gave none, or gave a date instead.
std::optional<long long> retry_after_seconds(std::string_view trace);

// The pause in seconds after failed try `attempt` (1 for the first): 2, 4, 8 ..., or the host's
// `asked` when longer; nothing when no try is left or the host asked more than kLongestHostPause.
std::optional<long long> host_pause_seconds(int attempt, std::optional<long long> asked);

}  // namespace tidelane
