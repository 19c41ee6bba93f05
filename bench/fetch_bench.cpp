// One fetch cycle over unchanged local repositories, against a shell script that runs the same
// git commands (fetch, for-each-ref) for the same mirrors, measured in the same run.
// Target: ratio <= 1.10.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "pipeline/fetcher.h"

namespace fs = std::filesystem;

using bench::seconds_of;
using bench::shell;

namespace {

constexpr int kRepos = 50;
constexpr int kRounds = 3;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main() {
    const fs::path root = bench::git_scratch_folder("tidelane-fetch-bench");

    // Upstream repositories, each with a few commits, a branch and a tag.
    const fs::path seed = root / "seed";
    shell(fmt::format("git init -q -b main {0} && cd {0} && for i in 1 2 3; do echo $i > f; git add f; "
                      "git commit -q -m c$i; done && git branch dev HEAD~1 && git tag v1",
                      quoted(seed.string())));
    nlohmann::ordered_json cfg;
    cfg["shared_folder"] = (root / "shared").string();
    cfg["mirror_folder"] = (root / "mirror").string();
    cfg["repos"] = nlohmann::ordered_json::array();
    for (int i = 0; i < kRepos; ++i) {
        const std::string name = fmt::format("r{:02d}", i);
        const fs::path upstream = root / "upstream" / (name + ".git");
        shell(fmt::format("git clone -q --bare {} {}", quoted(seed.string()), quoted(upstream.string())));
        cfg["repos"].push_back({{"name", name}, {"url", upstream.string()}});
    }

    // The same commands for the same mirrors, from one shell.
    const fs::path script = root / "same_commands.sh";
    {
        std::ofstream out(script);
        for (int i = 0; i < kRepos; ++i) {
            const std::string name = fmt::format("r{:02d}", i);
            const std::string mirror = (root / "mirror" / (name + ".git")).string();
            const std::string upstream = (root / "upstream" / (name + ".git")).string();
            out << fmt::format("cd {} && git fetch --prune -- {} '+refs/*:refs/*' && "
                               "git for-each-ref '--format=%(refname) %(objectname)' >/dev/null || exit 1\n",
                               quoted(mirror), quoted(upstream));
        }
    }

    // The first cycle clones and writes the full bundles; the measured ones find nothing new.
    tidelane::Fetcher(cfg).run();

    std::vector<double> ours, baseline;
    for (int round = 0; round < kRounds; ++round) {
        baseline.push_back(seconds_of([&] { shell("bash " + quoted(script.string())); }));
        ours.push_back(seconds_of([&] {
            const auto results = tidelane::Fetcher(cfg).run();
            for (const auto& r : results)
                if (r.type != "no-change") throw std::runtime_error("unexpected change in " + r.repo);
        }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(baseline.begin(), baseline.end());
    const double median_ours = ours[kRounds / 2];
    const double median_baseline = baseline[kRounds / 2];
    fmt::print("fetch cycle, {} unchanged repositories, median of {} rounds\n", kRepos, kRounds);
    fmt::print("  tidelane fetch:      {:.3f} s\n", median_ours);
    fmt::print("  same git commands:   {:.3f} s\n", median_baseline);
    fmt::print("  ratio: {:.3f} (target <= 1.10)\n", median_ours / median_baseline);

    fs::remove_all(root);
    return 0;
}
