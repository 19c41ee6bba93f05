// Bytes a fetch puts in the shared folder for one change, against git's minimal pack for the same
// change (git pack-objects --revs --stdout with the same exclusions), measured in the same run:
// one commit, fifty commits and a rewritten branch on a 5 MiB repository, and changes of refs
// alone. Target: the bundle's pack (the bundle less its header of ref and prerequisite lines)
// <= 1.02x git's pack; the ref state and checksums (the "ref state" column) are a fixed addition.
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <set>
#include <string>

#include "bench_scratch.h"
#include "pipeline/fetcher.h"

namespace fs = std::filesystem;
using bench::capture;
using bench::shell;

namespace {

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

int main() {
    const fs::path root = bench::git_scratch_folder("tidelane-transfer-bytes");
    const std::string r = root.string();
    shell(fmt::format("git init -q -b main {0}/work && cd {0}/work && head -c 5242880 /dev/urandom > big && "
                      "git add big && git commit -q -m big && git clone -q --bare . {0}/public.git",
                      r));
    nlohmann::ordered_json cfg;
    cfg["shared_folder"] = r + "/shared";
    cfg["mirror_folder"] = r + "/host";
    cfg["repos"] = nlohmann::ordered_json::array({{{"name", "app"}, {"url", r + "/public.git"}}});
    fs::create_directories(root / "shared");
    fs::create_directories(root / "host");
    tidelane::Fetcher(cfg).run();
    const fs::path dir = root / "shared/bundles/app";

    struct Change {
        const char* what;
        const char* commands;  // run in the work clone, then published
    };
    const Change changes[] = {
        {"one commit", "echo 1 >> f && git add f && git commit -q -m one"},
        {"fifty commits", "for i in $(seq 50); do echo $i >> f && git add f && git commit -q -m c$i; done"},
        {"a rewritten branch", "git reset -q --hard HEAD~10 && for i in $(seq 10); do echo r$i >> f && git add f && "
                               "git commit -q -m r$i; done"},
        {"a branch cut at an old commit (refs alone)", "git branch cut HEAD~5"},
        {"a lightweight tag (refs alone)", "git tag light HEAD~3"},
    };
    fmt::print("{:<45} {:>10} {:>10} {:>10} {:>10} {:>8}\n", "change", "git pack", "bundle", "its header", "ref state",
               "ratio");
    for (const Change& change : changes) {
        // The pack git itself makes for the change, excluding what the last transfer carried.
        const std::string before = capture(fmt::format("git -C {}/host/app.git for-each-ref --format='^%(objectname)'", r));
        shell(fmt::format("cd {0}/work && {1} && git push -q --force --all {0}/public.git && git push -q --tags {0}/public.git",
                          r, change.commands));
        const auto known = files_in(dir);
        tidelane::Fetcher(cfg).run();
        std::uintmax_t bundle = 0, header = 0, sidecars = 0;
        for (const auto& name : files_in(dir)) {
            if (known.count(name)) continue;
            if (!name.ends_with(".bundle")) {
                sidecars += fs::file_size(dir / name);
                continue;
            }
            bundle += fs::file_size(dir / name);
            // The header (signature, prerequisites, refs, up to the blank line) is text of a fixed
            // kind; the pack follows it.
            const std::string text = capture(fmt::format("head -c 65536 {}", (dir / name).string()));
            header += text.find("\n\n") + 2;
        }
        // The same exclusions as the bundle's: every id the last transfer recorded.
        const fs::path revs = root / "revs";
        {
            std::FILE* file = std::fopen(revs.c_str(), "w");
            const std::string upstream = capture(fmt::format("git -C {}/public.git for-each-ref --format='%(objectname)'", r));
            std::fputs((upstream + before).c_str(), file);
            std::fclose(file);
        }
        const std::size_t pack = std::stoul(capture(
            fmt::format("git -C {}/public.git pack-objects --revs --stdout -q < {} | wc -c", r, revs.string())));
        const double ratio = pack > 0 ? static_cast<double>(bundle - header) / static_cast<double>(pack) : 0;
        fmt::print("{:<45} {:>10} {:>10} {:>10} {:>10} {:>8}\n", change.what, pack, bundle, header, sidecars,
                   bundle == 0 ? std::string("-") : fmt::format("{:.3f}", ratio));
    }
    fs::remove_all(root);
    return 0;
}
