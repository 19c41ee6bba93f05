// A fetch cycle over many repositories on a slow link: the project's HTTP git server answering
// every request after a delay, each repository one new commit. `jobs: 4` against the same git
// commands (fetch, incremental bundle, checksum) run one repository after another, and run by 4
// workers (the floor for 4 at once), side by side in the same run.
// Target: jobs 4 <= 1.10 x the 4-worker floor.
// Usage: parallel_fetch_bench [REPOS=60] [DELAY_SECONDS=0.1] [ROUNDS=2]
#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "bench_scratch.h"
#include "pipeline/fetcher.h"
#include "util/base64.h"

namespace fs = std::filesystem;
using bench::median;
using bench::seconds_of;
using bench::shell;

namespace {

constexpr const char* kToken = "bench-token";

std::string name_of(int i) { return fmt::format("r{:03d}", i); }

}  // namespace

int main(int argc, char** argv) {
    const int repos = argc > 1 ? std::stoi(argv[1]) : 60;
    const double delay = argc > 2 ? std::stod(argv[2]) : 0.1;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
    const fs::path root = bench::git_scratch_folder("tidelane-parallel-fetch");
    const std::string r = root.string();
    shell(fmt::format("git init -q -b main {0}/seed && cd {0}/seed && for i in 1 2 3; do echo $i > f && git add f && "
                      "git commit -q -m c$i; done && mkdir -p {0}/served {0}/script/shared",
                      r));
    for (int i = 0; i < repos; ++i) shell(fmt::format("git clone -q --bare {0}/seed {0}/served/{1}.git", r, name_of(i)));
    shell(fmt::format("cd {} && (python3 -B {}/tests/support/git_http_server.py --root served --token {} --delay {} "
                      "--port-file port >server.log 2>&1 & echo $! > server.pid) && for i in $(seq 150); do "
                      "[ -s port ] && break; sleep 0.1; done",
                      r, TIDELANE_SOURCE_DIR, kToken, delay));
    std::string port = bench::capture(fmt::format("cat {}/port", r));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    const std::string base = "http://127.0.0.1:" + port;
    setenv("BENCH_TOKEN", kToken, 1);
    const std::string header =
        "Authorization: Basic " + tidelane::util::base64(std::string(kToken) + ":");

    nlohmann::ordered_json cfg;
    cfg["shared_folder"] = r + "/shared";
    cfg["mirror_folder"] = r + "/host";
    cfg["pat_env_var"] = "BENCH_TOKEN";
    cfg["jobs"] = 4;
    cfg["repos"] = nlohmann::ordered_json::array();
    for (int i = 0; i < repos; ++i)
        cfg["repos"].push_back({{"name", name_of(i)}, {"url", fmt::format("{}/{}.git", base, name_of(i))}});
    tidelane::Fetcher(cfg).run();  // the first clones, untimed
    // The script's mirrors, and the refs each last bundled.
    const fs::path script = root / "cycle.sh";
    {
        FILE* out = std::fopen(script.c_str(), "w");
        std::fputs(fmt::format("set -e\nn=$1; k=$2\nm={0}/script/$n.git\nb={0}/script/shared/${{n}}_$k.bundle\n"
                               "git -c http.extraHeader='{1}' -C $m fetch -q --prune -- {2}/$n.git '+refs/*:refs/*'\n"
                               "git -C $m for-each-ref --format='^%(objectname)' > $m.next\n"
                               "git -C $m bundle create -q $b --all --stdin < $m.last 2>/dev/null || true\n"
                               "[ ! -e $b ] || sha256sum $b > $b.sha256\nmv $m.next $m.last\n",
                               r, header, base)
                       .c_str(),
                   out);
        std::fclose(out);
    }
    for (int i = 0; i < repos; ++i)
        shell(fmt::format("git -c http.extraHeader='{}' clone -q --mirror {}/{}.git {}/script/{}.git && "
                          "git -C {}/script/{}.git for-each-ref --format='^%(objectname)' > {}/script/{}.git.last",
                          header, base, name_of(i), r, name_of(i), r, name_of(i), r, name_of(i)));
    const auto list_script = [&] {
        std::string names;
        for (int i = 0; i < repos; ++i) names += name_of(i) + "\n";
        FILE* out = std::fopen((root / "names").c_str(), "w");
        std::fputs(names.c_str(), out);
        std::fclose(out);
        return fmt::format("{}/names", r);
    };

    std::vector<double> serial, workers, ours;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < repos; ++i)
            shell(fmt::format("cd {0}/served/{1}.git && b=$(echo {1}-{2} | git hash-object -w --stdin) && "
                              "t=$(printf '100644 blob %s\\tf\\n' $b | git mktree) && "
                              "c=$(git commit-tree $t -p main -m 'change {2}') && git update-ref refs/heads/main $c",
                              r, name_of(i), round));
        const std::string names = list_script();
        serial.push_back(seconds_of([&] {
            shell(fmt::format("xargs -P1 -I{{}} bash {} {{}} s{} < {}", script.string(), round, names));
        }));
        // The same commands again, by 4 workers: each repository fetches nothing new this time, so
        // both scripts run against a fresh commit in turn.
        for (int i = 0; i < repos; ++i)
            shell(fmt::format("cd {0}/served/{1}.git && b=$(echo {1}-{2}w | git hash-object -w --stdin) && "
                              "t=$(printf '100644 blob %s\\tf\\n' $b | git mktree) && "
                              "c=$(git commit-tree $t -p main -m 'change {2}w') && git update-ref refs/heads/main $c",
                              r, name_of(i), round));
        workers.push_back(seconds_of([&] {
            shell(fmt::format("xargs -P4 -I{{}} bash {} {{}} w{} < {}", script.string(), round, names));
        }));
        // Ours fetches both commits at once: one fetch and one bundle per repository, as the scripts.
        std::this_thread::sleep_for(std::chrono::seconds(1));  // bundle names carry the second
        ours.push_back(seconds_of([&] { tidelane::Fetcher(cfg).run(); }));
    }
    const double s = median(serial), w = median(workers), o = median(ours);
    fmt::print("{} repositories, {:.2f} s per request, median of {} rounds\n", repos, delay, rounds);
    fmt::print("serial {:.2f} s, 4 workers {:.2f} s ({:.2f} x serial), jobs 4 {:.2f} s: {:.2f} x the 4-worker floor, "
               "{:.2f} x serial (target <= 1.10 x the floor)\n",
               s, w, w / s, o, o / w, o / s);
    shell(fmt::format("kill $(cat {}/server.pid) 2>/dev/null || true", r));
    fs::remove_all(root);
}
