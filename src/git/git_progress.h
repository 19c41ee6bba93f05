#pragma once
// Git's own progress meter ("Receiving objects:  45% (...)"), asked for with --progress in
// verbose runs: relayed line by line while git runs, and kept out of the error texts made from
// what git wrote.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidelane {

// Git rewrites a meter line in place (ended by '\r') about once a second; the relay passes one
// such update per interval and every finished line (ended by '\n').
inline constexpr std::chrono::seconds kGitProgressRelayEvery{5};

class GitProgressRelay {
public:
    explicit GitProgressRelay(std::function<void(const std::string&)> emit,
                              std::chrono::steady_clock::duration every = kGitProgressRelayEvery);
    // A piece of git's standard error, as it arrives; lines may span pieces.
    void feed(std::string_view piece);

private:
    std::function<void(const std::string&)> emit_;
    std::chrono::steady_clock::duration every_;
    std::chrono::steady_clock::time_point last_update_{};
    std::string partial_;
};

// The command line with --progress where git takes it: after `clone`, `fetch` and `push`, and
// after `bundle create` and `bundle unbundle`. Everything else is left as it is: git refuses the
// option (exit 129) after `bundle` itself and for `bundle verify` and `bundle list-heads`.
std::vector<std::string> with_progress_flag(std::vector<std::string> args);

// Git's standard error as a terminal would leave it (each line's last rewrite), without the
// meter lines.
std::string without_progress_lines(std::string_view err);

}  // namespace tidelane
