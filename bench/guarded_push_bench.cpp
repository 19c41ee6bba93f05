// The push step of a push cycle, N repositories x R refs with one new commit each per round: the
// guarded push (branches and tags without force, each refused ref looked at) against the two forced
// pushes it replaced, run through the same git runner on twin closed remotes in the same run, their
// order alternated from round to round. Target: guarded <= 1.05 x forced.
// Usage: guarded_push_bench [REPOS=100] [REFS=5000] [ROUNDS=3]
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench_scratch.h"
#include "git/git_runner.h"
#include "log/logging.h"
#include "pipeline/guarded_push.h"

namespace fs = std::filesystem;
using bench::capture;
using bench::median;
using bench::packed_refs;
using bench::seconds_of;
using bench::shell;

namespace {

// Pads to at least three digits: 7 gives r007 and 1000 gives r1000.
std::string name_of(int i) { return fmt::format("r{:03d}", i); }

}  // namespace

int main(int argc, char** argv) {
    const int repos = argc > 1 ? std::stoi(argv[1]) : 100;
    const int refs = argc > 2 ? std::stoi(argv[2]) : 5000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    const fs::path root = bench::git_scratch_folder("tidelane-guarded-push");
    const std::string r = root.string();
    shell(fmt::format("git init -q -b main {0}/seed && cd {0}/seed && for i in 1 2 3; do echo $i > f && git add f && "
                      "git commit -q -m c$i; done",
                      r));
    std::vector<std::string> commits;
    // Takes one line per pass; the extra 1 erases its newline too. On a last line without a
    // newline, find gives npos, substr takes the rest and erase stops at the end.
    for (std::string line, all = capture(fmt::format("git -C {}/seed rev-list main", r)); !all.empty();) {
        line = all.substr(0, all.find('\n'));
        all.erase(0, line.size() + 1);
        commits.push_back(line);
    }
    const std::string listing = packed_refs(commits, refs);
    for (int i = 0; i < repos; ++i) {
        const std::string local = fmt::format("{}/local/{}.git", r, name_of(i));
        // The clone's own packed-refs gives way to the prepared listing, which sets up thousands
        // of refs in one write instead of one git update per ref.
        shell(fmt::format("git clone -q --bare {0}/seed {1} && rm -f {1}/packed-refs", r, local));
        FILE* out = std::fopen((local + "/packed-refs").c_str(), "w");
        std::fputs(listing.c_str(), out);
        std::fclose(out);
        // Both remotes are mirrored from the finished local repository, so they start with the
        // same refs and a push has just the round's new commit to send.
        for (const char* side : {"forced", "guarded"})
            shell(fmt::format("git clone -q --mirror {0} {1}/{2}/{3}.git", local, r, side, name_of(i)));
    }

    const auto log = tidelane::logging::get("tidelane.pusher");
    std::vector<double> forced, guarded;
    for (int round = 0; round < rounds; ++round) {
        // New commits are made outside the timed lambdas. The blob text holds the name and the
        // round, such as r007-2, so the tree changes from round to round, and main as the parent
        // makes the update a fast-forward that needs no force.
        for (int i = 0; i < repos; ++i)
            shell(fmt::format("cd {0}/local/{1}.git && b=$(echo {1}-{2} | git hash-object -w --stdin) && "
                              "t=$(printf '100644 blob %s\\tf\\n' $b | git mktree) && "
                              "c=$(git commit-tree $t -p main -m 'change {2}') && git update-ref refs/heads/main $c",
                              r, name_of(i), round));
        const auto run_forced = [&] {
            forced.push_back(seconds_of([&] {
                for (int i = 0; i < repos; ++i) {
                    const std::string local = fmt::format("{}/local/{}.git", r, name_of(i));
                    const std::string closed = fmt::format("{}/forced/{}.git", r, name_of(i));
                    for (const char* kind : {"heads", "tags"})
                        tidelane::_run_git({"push", "--force", "--", closed, fmt::format("refs/{0}/*:refs/{0}/*", kind)},
                                           local, tidelane::kLongGitTimeLimit);
                }
            }));
        };
        const auto run_guarded = [&] {
            guarded.push_back(seconds_of([&] {
                for (int i = 0; i < repos; ++i) {
                    const auto pushed = tidelane::guarded_push(
                        name_of(i), root / "local" / (name_of(i) + ".git"),
                        tidelane::GitRemote(fmt::format("{}/guarded/{}.git", r, name_of(i))),
                        tidelane::DivergedPolicy::keep, root / "work", *log);
                    // The setup makes plain fast-forwards, so a diverged or postponed ref means
                    // something else was timed, and the run stops.
                    if (!pushed.diverged.empty() || !pushed.left_for_next_run.empty())
                        throw std::runtime_error("a ref diverged in the benchmark");
                }
            }));
        };
        // Round 0 runs forced then guarded, round 1 guarded then forced, so neither side keeps the
        // benefit of caches warmed by the other. With 3 rounds, forced goes first twice.
        if (round % 2) run_guarded();
        run_forced();
        if (round % 2 == 0) run_guarded();
    }
    // for-each-ref prints id, type and name, so equal text means that both remotes ended with the
    // local refs at the same ids; the comparison stays out of the timing.
    for (int i = 0; i < repos; ++i)
        shell(fmt::format("a=$(git -C {0}/local/{1}.git for-each-ref) && [ \"$a\" = \"$(git -C {0}/forced/{1}.git "
                          "for-each-ref)\" ] && [ \"$a\" = \"$(git -C {0}/guarded/{1}.git for-each-ref)\" ]",
                          r, name_of(i)));
    const double f = median(forced), g = median(guarded);
    fmt::print("{} repositories x {} refs, one new commit each, median of {} rounds\n", repos, refs, rounds);
    fmt::print("forced pushes {:.3f} s, guarded push {:.3f} s, ratio {:.3f} (target <= 1.05)\n", f, g, g / f);
    std::fflush(stdout);
    fs::remove_all(root);
}
