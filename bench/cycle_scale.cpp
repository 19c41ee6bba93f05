// The program at scale, N repositories x R refs: the first fetch, the fetch cycle and the push
// cycle, each against a shell script that runs the same git commands on its own copies in the same
// run; and the program's own peak resident memory in each against the size of manifest.json.
// Targets: ratio <= 1.10 (<= 0.80 with JOBS 2 or more, against the same serial script), peak memory
// <= 1.5 x manifest.json.
// Usage: cycle_scale [REPOS=200] [REFS=5000] [ROUNDS=2] [JOBS=1] [first]
// With "first" only the first fetch is measured: minutes where the whole run at 200 x 5,000 takes
// hours, most of them in the untimed first push.
#include <fmt/format.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_scratch.h"
#include "pipeline/fetcher.h"
#include "pipeline/pusher.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::median;
using bench::packed_refs;
using bench::seconds_of;

namespace {

// Every run, the program's or a script's, is given up after this long.
constexpr int kRunLimitSeconds = 3600;
constexpr int kSeedCommits = 3;

struct Size {
    int repos = 200;
    int refs = 5000;
    int rounds = 2;
    int jobs = 1;
    bool first_only = false;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string quoted(const fs::path& path) { return quoted(path.string()); }

std::string bounded(const std::string& command) {
    return fmt::format("timeout {} sh -c {}", kRunLimitSeconds, quoted(command));
}

void shell(const std::string& command) {
    if (std::system(bounded(command).c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string capture(const std::string& command) { return bench::capture(bounded(command)); }

std::string name_of(int i) { return fmt::format("r{:03d}", i); }
fs::path repo_in(const fs::path& folder, int i) { return folder / (name_of(i) + ".git"); }

std::string script_of(const Size& size, const std::function<std::string(int)>& line) {
    std::string text;
    for (int i = 0; i < size.repos; ++i) text += line(i) + " || exit 1\n";
    return text;
}

// The upstreams, each closed remote (one per side) and the script's folders. The refs are written
// straight into packed-refs: one process per ref would make the set-up outlast the benchmark.
void set_up(const fs::path& root, const Size& size) {
    const fs::path seed = root / "seed";
    shell(fmt::format("git init -q -b main {0} && cd {0} && for i in $(seq {1}); do echo $i > f; git add f; "
                      "git commit -q -m c$i; done",
                      quoted(seed), kSeedCommits));
    std::vector<std::string> commits;
    std::istringstream ids(capture(fmt::format("git -C {} rev-list main", quoted(seed))));
    for (std::string id; ids >> id;) commits.push_back(id);
    fs::create_directories(root / "script" / "host");
    const fs::path script = root / "set_up.sh";
    std::ofstream(script) << script_of(size, [&](int i) {
        return fmt::format("git clone -q --bare {} {} && git init -q --bare {} && git init -q --bare {} && mkdir -p {}",
                           quoted(seed), quoted(repo_in(root / "upstream", i)), quoted(repo_in(root / "closed", i)),
                           quoted(repo_in(root / "script" / "closed", i)),
                           quoted(root / "script" / "shared" / name_of(i)));
    });
    shell("bash " + quoted(script));
    const std::string refs = packed_refs(commits, size.refs);
    for (int i = 0; i < size.repos; ++i) std::ofstream(repo_in(root / "upstream", i) / "packed-refs") << refs;
    const std::string listed = capture(fmt::format("git -C {} for-each-ref | wc -l", quoted(repo_in(root / "upstream", 0))));
    if (std::stoi(listed) != size.refs) throw std::runtime_error("upstream has " + listed + " refs");
}

// One new commit on main in every upstream (a changed file), made without a work tree.
void commit_everywhere(const fs::path& root, const Size& size, int change) {
    const fs::path script = root / "commit.sh";
    std::ofstream(script) << script_of(size, [&](int i) {
        return fmt::format("cd {} && b=$(echo {}-{} | git hash-object -w --stdin) && "
                           "t=$(printf '100644 blob %s\\tf\\n' $b | git mktree) && "
                           "c=$(git commit-tree $t -p main -m 'change {}') && git update-ref refs/heads/main $c",
                           quoted(repo_in(root / "upstream", i)), name_of(i), change, change);
    });
    shell("bash " + quoted(script));
}

// The script's fetch number k of repository i: at 0 the clone and a full bundle, after it fetch
// and an incremental bundle without what the refs it recorded last time reach. Each time the
// tips' .gitattributes are looked up, as the program does to tell whether Git LFS is in use.
std::string script_fetch_line(const fs::path& root, int i, int k) {
    const fs::path host = root / "script" / "host";
    const fs::path bundle = root / "script" / "shared" / name_of(i) / fmt::format("{}_{:03d}.bundle", name_of(i), k);
    const auto refs = [&](int n) { return quoted(host / fmt::format("{}.{:03d}.refs", name_of(i), n)); };
    const std::string dir = quoted(bundle.parent_path()), url = quoted(repo_in(root / "upstream", i));
    const std::string mirror = quoted(repo_in(host, i)), file = quoted(bundle.filename());
    const std::string list = fmt::format("git -C {} for-each-ref '--format=%(refname) %(objectname)' > {}", mirror, refs(k));
    const std::string checksum = fmt::format("sha256sum {0} > {0}.sha256", file);
    const std::string lfs_check = fmt::format(
        "awk '!seen[$2]++ {{ print $2 \":.gitattributes\" }}' {} | git -C {} cat-file '--batch-check=%(objectname)' >/dev/null",
        refs(k), mirror);
    if (k == 0)
        return fmt::format("cd {} && git clone --mirror -- {} {} && {} && {} && git -C {} bundle create {} --all && {}", dir,
                           url, mirror, list, lfs_check, mirror, quoted(bundle), checksum);
    return fmt::format("cd {} && git -C {} fetch --prune -- {} '+refs/*:refs/*' && {} && {} && "
                       "awk '!seen[$2]++ {{ print \"^\" $2 }}' {} | git -C {} bundle create {} --all --stdin && {}",
                       dir, mirror, url, list, lfs_check, refs(k - 1), mirror, quoted(bundle), checksum);
}

// The script's push of repository i, careful as the program must be: its bundles first..last
// checked against their checksums, verified and fetched in order into the local repository (made
// at the very first), which sets the refs; the refs packed, then one push each of branches and
// tags without force, as the program pushes on its normal path.
std::string script_push_line(const fs::path& root, int i, int first, int last) {
    const fs::path dir = root / "script" / "shared" / name_of(i);
    const std::string local = quoted(repo_in(root / "script" / "vdi", i));
    std::string line = "cd " + quoted(dir);
    if (first == 0) line += " && git init --bare " + local;
    for (int k = first; k <= last; ++k) {
        const std::string file = fmt::format("{}_{:03d}.bundle", name_of(i), k);
        line += fmt::format(" && sha256sum --quiet -c {0}.sha256 && git -C {1} bundle verify {2} && "
                            "git -C {1} fetch {2} 'refs/*:refs/*' --force",
                            quoted(file), local, quoted(dir / file));
    }
    line += fmt::format(" && git -C {} pack-refs --all", local);
    for (const char* kind : {"heads", "tags"})
        line += fmt::format(" && git -C {0} push --porcelain -- {1} 'refs/{2}/*:refs/{2}/*'", local,
                            quoted(repo_in(root / "script" / "closed", i)), kind);
    return line;
}

double run_script(const fs::path& root, const std::string& file, const std::string& text) {
    const fs::path script = root / file;
    std::ofstream(script) << text;
    return seconds_of([&] {
        shell(fmt::format("bash {} >/dev/null 2>>{}", quoted(script), quoted(root / "script.log")));
    });
}

// One run of the program: its time and its own peak resident size in KiB (git's is not counted).
struct ProgramRun {
    double seconds;
    long peak_kb;
};

// Runs `work` in a child process, so that the peak resident size is that of this one run; the
// child sends it back, or -1 when the run did not do what was asked.
ProgramRun in_child(const std::function<bool()>& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        bool done = false;
        try {
            done = work();
        } catch (const std::exception& e) {
            fmt::print(stderr, "{}\n", e.what());
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long peak = done ? usage.ru_maxrss : -1;
        _exit(write(fds[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    int polled;
    while ((polled = poll(&ready, 1, kRunLimitSeconds * 1000)) < 0 && errno == EINTR) {}
    long peak = -1;
    if (polled != 1) kill(pid, SIGKILL);
    else if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (polled != 1) throw std::runtime_error("the program's run took too long");
    if (peak < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the program's run failed");
    return {seconds, peak};
}

// Whether there is one result per repository, each "ok" and passing `check`; the first that is not
// is told.
bool all_ok(const std::vector<tidelane::RepoResult>& results, int repos,
            const std::function<bool(const tidelane::RepoResult&)>& check) {
    if (results.size() != static_cast<std::size_t>(repos)) {
        fmt::print(stderr, "{} results for {} repositories\n", results.size(), repos);
        return false;
    }
    for (const auto& r : results) {
        if (r.status == "ok" && check(r)) continue;
        fmt::print(stderr, "{}: {} {} {}\n", r.repo, r.status, r.type.value_or(""), r.error.value_or(""));
        return false;
    }
    return true;
}

// Alternated from round to round, so that neither side always meets the disk cache as the other
// left it. Each starts with nothing left to write to disk (untimed): the program's durable writes
// would otherwise also pay for writing out what the script or an untimed run before it left.
void in_turn(int round, const std::function<void()>& ours, const std::function<void()>& script) {
    const auto settled = [](const std::function<void()>& run) {
        ::sync();
        run();
    };
    if (round % 2) settled(script);
    settled(ours);
    if (round % 2 == 0) settled(script);
}

struct Kind {
    std::string label;
    std::vector<double> ours{}, script{};
    double memory = 0;  // the highest peak resident size over the manifest's size, and its terms
    long peak_kb = 0;
    std::uintmax_t manifest_bytes = 0;
};

class Bench {
public:
    Bench(fs::path root, Size size);
    void first_fetch();
    void fetch_cycle();
    void push_cycle();
    // Both closed sides now hold exactly the upstreams' refs.
    void check_delivered() const;
    void report() const;

private:
    ProgramRun program_fetch(const std::string& type);
    ProgramRun program_push(bool one_each);
    double script_fetch();
    // The script's bundles from `first` to its last.
    double script_push(int first);
    void note(Kind& kind, const ProgramRun& run);
    void next_change() { commit_everywhere(root_, size_, ++changes_); }

    fs::path root_;
    Size size_;
    tidelane::SyncConfig host_, vdi_;
    int fetches_ = 0;  // the script's fetches so far, which number its bundles
    int changes_ = 0;
    std::time_t last_fetch_ = 0;
    Kind first_{.label = "first fetch"}, fetch_{.label = "fetch cycle"}, push_{.label = "push cycle"};
};

Bench::Bench(fs::path root, Size size) : root_(std::move(root)), size_(size) {
    set_up(root_, size_);
    host_["shared_folder"] = (root_ / "shared").string();
    host_["mirror_folder"] = (root_ / "host").string();
    host_["repos"] = nlohmann::ordered_json::array();
    for (int i = 0; i < size_.repos; ++i)
        host_["repos"].push_back({{"name", name_of(i)},
                                  {"url", repo_in(root_ / "upstream", i).string()},
                                  {"remote_url", repo_in(root_ / "closed", i).string()}});
    if (size_.jobs > 1) host_["jobs"] = size_.jobs;
    vdi_ = host_;
    vdi_["mirror_folder"] = (root_ / "vdi").string();
}

ProgramRun Bench::program_fetch(const std::string& type) {
    // Bundle names carry the second; a fetch in the second of the last would wait it out.
    while (std::time(nullptr) <= last_fetch_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ProgramRun run = in_child([&] {
        return all_ok(tidelane::Fetcher(host_).run(), size_.repos, [&](const auto& r) { return r.type == type; });
    });
    last_fetch_ = std::time(nullptr);
    return run;
}

ProgramRun Bench::program_push(bool one_each) {
    return in_child([&] {
        return all_ok(tidelane::Pusher(vdi_).run(), size_.repos, [&](const auto& r) {
            const long long applied = r.bundles_processed.value_or(0);
            return one_each ? applied == 1 : applied >= 1;
        });
    });
}

double Bench::script_fetch() {
    const int k = fetches_++;
    return run_script(root_, "fetch.sh", script_of(size_, [&](int i) { return script_fetch_line(root_, i, k); }));
}

double Bench::script_push(int first) {
    const int last = fetches_ - 1;
    return run_script(root_, "push.sh", script_of(size_, [&](int i) { return script_push_line(root_, i, first, last); }));
}

void Bench::note(Kind& kind, const ProgramRun& run) {
    kind.ours.push_back(run.seconds);
    const std::uintmax_t bytes = fs::file_size(root_ / "shared" / "manifest.json");
    const double memory = static_cast<double>(run.peak_kb) * 1024 / static_cast<double>(bytes);
    if (memory <= kind.memory) return;
    kind.memory = memory;
    kind.peak_kb = run.peak_kb;
    kind.manifest_bytes = bytes;
}

void Bench::first_fetch() {
    in_turn(0, [&] { note(first_, program_fetch("full")); }, [&] { first_.script.push_back(script_fetch()); });
}

void Bench::fetch_cycle() {
    for (int round = 0; round < size_.rounds; ++round) {
        next_change();
        in_turn(round, [&] { note(fetch_, program_fetch("incremental")); },
                [&] { fetch_.script.push_back(script_fetch()); });
    }
}

void Bench::push_cycle() {
    const auto fetch_change = [&] {
        next_change();
        program_fetch("incremental");
        script_fetch();
    };
    // Untimed: both closed sides take everything so far, so each round applies one bundle.
    program_push(false);
    script_push(0);
    // Untimed too, one bundle each: the push after the first reads back the thousands of refs that
    // the first left loose on its closed remote, and the side whose first push ran earlier pays
    // for it (seen here at 100 x 5,000: a third slower, whichever side it was). After one such
    // push both sides stand alike.
    fetch_change();
    program_push(true);
    script_push(fetches_ - 1);
    for (int round = 0; round < size_.rounds; ++round) {
        fetch_change();
        in_turn(round, [&] { note(push_, program_push(true)); },
                [&] { push_.script.push_back(script_push(fetches_ - 1)); });
    }
}

void Bench::check_delivered() const {
    run_script(root_, "check.sh", script_of(size_, [&](int i) {
        const auto refs = [](const fs::path& repo) { return fmt::format("$(git -C {} for-each-ref)", quoted(repo)); };
        return fmt::format("a={} && [ \"$a\" = \"{}\" ] && [ \"$a\" = \"{}\" ]", refs(repo_in(root_ / "upstream", i)),
                           refs(repo_in(root_ / "closed", i)), refs(repo_in(root_ / "script" / "closed", i)));
    }));
}

std::string size_text(double bytes) {
    return bytes < 1024 * 1024 ? fmt::format("{:.1f} KiB", bytes / 1024) : fmt::format("{:.1f} MiB", bytes / 1024 / 1024);
}

void Bench::report() const {
    fmt::print("{} repositories x {} refs, jobs {}; first fetch: one run, cycles: median of {} rounds\n", size_.repos,
               size_.refs, size_.jobs, size_.rounds);
    fmt::print("{:<13}{:>11}{:>11}{:>8}   {}\n", "", "tidelane", "same git", "ratio", "peak memory / manifest.json");
    for (const Kind* kind : {&first_, &fetch_, &push_}) {
        if (kind->ours.empty()) continue;
        const double ours = median(kind->ours), script = median(kind->script);
        fmt::print("{:<13}{:>9.3f} s{:>9.3f} s{:>8.3f}   {} / {} = {:.2f}\n", kind->label, ours, script, ours / script,
                   size_text(static_cast<double>(kind->peak_kb) * 1024),
                   size_text(static_cast<double>(kind->manifest_bytes)), kind->memory);
    }
    // Each round's pair, measured side by side: a slow stretch of the machine shows in both, a
    // slow step of one side in its own only. So the median of the rounds' own ratios is the
    // steadier figure where the machine's speed drifts between rounds. The side that runs second
    // in a round can fare otherwise than the first: the rounds alternate the order (in_turn), and
    // the medians of each order's ratios, multiplied and rooted, weigh both orders alike whatever
    // the number of rounds.
    for (const Kind* kind : {&fetch_, &push_}) {
        std::string rounds;
        std::vector<double> ratios, ours_first, ours_second;
        for (std::size_t i = 0; i < kind->ours.size() && i < kind->script.size(); ++i) {
            rounds += fmt::format("  {:.2f}/{:.2f}", kind->ours[i], kind->script[i]);
            ratios.push_back(kind->ours[i] / kind->script[i]);
            (i % 2 ? ours_second : ours_first).push_back(ratios.back());
        }
        if (rounds.empty()) continue;
        fmt::print("{} rounds (tidelane/same git, s):{}; median of their ratios {:.3f}\n", kind->label, rounds,
                   median(ratios));
        if (!ours_second.empty())
            fmt::print("{}: median ratio with tidelane first {:.3f}, second {:.3f}; both orders alike {:.3f}\n",
                       kind->label, median(ours_first), median(ours_second),
                       std::sqrt(median(ours_first) * median(ours_second)));
    }
    fmt::print("targets: ratio <= {}, peak memory <= 1.5 x manifest.json\n", size_.jobs > 1 ? "0.80" : "1.10");
    // The clean-up of a large run takes minutes; what was measured is out first.
    std::fflush(stdout);
}

Size parse_size(int argc, char** argv) {
    Size size;
    int* fields[] = {&size.repos, &size.refs, &size.rounds, &size.jobs};
    if (argc > 1 && std::string(argv[argc - 1]) == "first") {
        size.first_only = true;
        --argc;
    }
    for (int i = 1; i < argc; ++i) {
        if (i > 4) throw std::invalid_argument("too many arguments");
        *fields[i - 1] = std::stoi(argv[i]);
    }
    if (size.repos < 1 || size.refs < 1 || size.rounds < 2 || size.jobs < 1) throw std::invalid_argument("out of range");
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    Size size;
    try {
        size = parse_size(argc, argv);
    } catch (const std::exception&) {
        fmt::print(stderr, "usage: cycle_scale [REPOS=200] [REFS=5000] [ROUNDS=2, at least 2] [JOBS=1] [first]\n");
        return 2;
    }
    const fs::path root = bench::git_scratch_folder("tidelane-cycle-scale");
    try {
        Bench bench(root, size);
        bench.first_fetch();
        if (!size.first_only) {
            bench.fetch_cycle();
            bench.push_cycle();
            bench.check_delivered();
        }
        bench.report();
    } catch (const std::exception& e) {
        // Kept, with the scripts' error output in script.log, to see what went wrong.
        fmt::print(stderr, "cycle_scale: {} (kept: {})\n", e.what(), root.string());
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
