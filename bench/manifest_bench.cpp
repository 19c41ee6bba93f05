// Load and save of a large manifest (200 repositories x 5,000 refs) by the store, side by side
// with Python's json module on the same file in the same run. Each side runs in a fresh process,
// so its peak resident size is its own.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "transfer/manifest.h"
#include "util/json_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepos = 200;
constexpr int kRefs = 5000;
constexpr int kRuns = 3;

// On Linux ru_maxrss is in KiB and is a high-water mark that does not go down when memory is
// freed, so two readings give the growth of the peak.
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_sample(const fs::path& file) {
    nlohmann::ordered_json doc = {{"version", 1}, {"repos", nlohmann::ordered_json::object()}};
    // Members are appended through the underlying object_t because its emplace_back does not look
    // for an existing key, while operator[] searches from the start and would make 5,000
    // insertions quadratic. The keys must therefore be unique, which their index ensures.
    auto& repos = doc["repos"].get_ref<nlohmann::ordered_json::object_t&>();
    for (int r = 0; r < kRepos; ++r) {
        nlohmann::ordered_json refs = nlohmann::ordered_json::object();
        auto& members = refs.get_ref<nlohmann::ordered_json::object_t&>();
        // Ids run on across repositories, so no two are alike: repository 1, ref 2 has 1 * 5000 +
        // 2 = 5002, written as 138a behind zeros to 40 digits.
        for (int i = 0; i < kRefs; ++i)
            members.emplace_back(fmt::format("refs/heads/feature/topic-{:05d}", i), fmt::format("{:040x}", r * kRefs + i));
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["last_fetch_time"] = "2026-12-15T13:13:15.123456";
        record["last_bundle_file"] = fmt::format("repo-{:03d}_20261215_131315.bundle", r);
        record["last_bundle_type"] = "incremental";
        record["refs"] = std::move(refs);
        record["pushed"] = r % 2 == 0;
        record["push_time"] = nullptr;
        // Repositories 0, 7, 14 and so on carry non-ASCII text, so multi-byte strings are part of
        // the work; the rest get null.
        record["error"] = r % 7 == 0 ? nlohmann::ordered_json("푸시 실패: 인증 오류") : nlohmann::ordered_json();
        repos.emplace_back(fmt::format("repo-{:03d}", r), std::move(record));
    }
    std::ofstream out(file, std::ios::binary);
    tidelane::util::write_json(doc, [&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
}

// The store's side, in its own process: "load_s save_s load_rss_kb save_rss_kb".
int run_store(const fs::path& folder) {
    // Start-up memory is taken off both later figures. As the peak cannot fall, the save figure
    // includes the growth from loading.
    const long base = peak_kb();
    auto start = Clock::now();
    tidelane::ManifestManager store(folder);
    const double load_s = seconds_since(start);
    const long load_rss = peak_kb() - base;
    // A short load returns before printing, so run_once in the parent does not find four figures
    // and stops the benchmark.
    if (store.get_all_repos().size() != kRepos) return 1;
    start = Clock::now();
    store.save();
    const double save_s = seconds_since(start);
    fmt::print("{:.6f} {:.6f} {} {}\n", load_s, save_s, load_rss, peak_kb() - base);
    return 0;
}

struct Side {
    double load_s = 0, save_s = 0;
    long load_kb = 0, save_kb = 0;
};

Side run_once(const std::string& command) {
    Side side;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%lf %lf %ld %ld", &side.load_s, &side.save_s, &side.load_kb, &side.save_kb) != 4) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    pclose(pipe);
    return side;
}

// The median of each figure over a few runs, so that one disturbed run does not decide the ratio.
Side run_side(const std::string& command) {
    std::vector<Side> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(run_once(command));
    // A pointer to member picks the field, and remove_cvref_t is needed because runs[0].*field has
    // a reference type, which a vector cannot hold. Index size / 2 is the middle of 3 sorted
    // values: 0.9, 1.0, 4.0 gives 1.0.
    const auto median = [&](auto field) {
        std::vector<std::remove_cvref_t<decltype(runs[0].*field)>> values;
        for (const Side& run : runs) values.push_back(run.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(&Side::load_s), median(&Side::save_s), median(&Side::load_kb), median(&Side::save_kb)};
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    // The program starts itself again with --store for the store's side, so this branch must come
    // before the sample is set up.
    if (argc == 3 && std::string(argv[1]) == "--store") return run_store(argv[2]);

    const fs::path folder = fs::temp_directory_path() / fmt::format("tidelane-manifest-bench-{}", getpid());
    fs::create_directories(folder);
    const fs::path file = folder / "manifest.json";
    write_sample(file);
    const double size_mb = static_cast<double>(fs::file_size(file)) / 1024 / 1024;
    const double size_kb = size_mb * 1024;
    const fs::path script = fs::path(__FILE__).parent_path() / "manifest_bench.py";

    // Python goes first and so reads the file as write_sample left it, before the store saves in
    // this folder.
    const Side python = run_side("python3 " + quoted(script) + " " + quoted(file) + " " + quoted(folder / "python.json"));
    // The link /proc/self/exe is resolved here, since inside the shell that popen starts it would
    // name another program.
    const Side store = run_side(quoted(fs::canonical("/proc/self/exe")) + " --store " + quoted(folder));
    fs::remove_all(folder);

    fmt::print("manifest: {} repositories x {} refs, {:.1f} MiB; median of {} runs per side\n", kRepos, kRefs, size_mb, kRuns);
    fmt::print("{:<28}{:>12}{:>12}{:>10}\n", "", "store", "python", "ratio");
    // Python's time over the store's: 3.0 s against 1.5 s prints 2.0x, so above 1 the store is
    // faster.
    fmt::print("{:<28}{:>11.3f}s{:>11.3f}s{:>9.1f}x\n", "load", store.load_s, python.load_s, python.load_s / store.load_s);
    fmt::print("{:<28}{:>11.3f}s{:>11.3f}s{:>9.1f}x\n", "save (store: backup+fsync)", store.save_s, python.save_s,
               python.save_s / store.save_s);
    fmt::print("{:<28}{:>11.2f}x{:>11.2f}x\n", "peak memory after load", store.load_kb / size_kb, python.load_kb / size_kb);
    fmt::print("{:<28}{:>11.2f}x{:>11.2f}x\n", "peak memory after save", store.save_kb / size_kb, python.save_kb / size_kb);
    fmt::print("(peak memory: growth of the peak resident size, as a multiple of the file's size)\n");
    return 0;
}
