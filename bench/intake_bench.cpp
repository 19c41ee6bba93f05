// What taking a bundle in costs on the closed side: the private copy of a signed ~220 MiB bundle,
// hashed while copied, with its signature checked, against the whole push that applies the same
// bundle (taking it in included), measured in the same run. Target: ratio <= 0.12. The hash of
// the file alone, without a copy (what the check cost when git was given the shared file), is
// printed beside it.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "pipeline/fetcher.h"
#include "pipeline/pusher.h"
#include "platform/sha256.h"
#include "transfer/bundle_intake.h"

namespace fs = std::filesystem;

using bench::median;
using bench::seconds_of;
using bench::shell;

namespace {

constexpr int kFiles = 22;  // of 10 MiB each, incompressible
constexpr int kRounds = 3;

}  // namespace

int main() {
    const fs::path root = bench::git_scratch_folder("tidelane-intake-bench");
    const std::string r = root.string();
    shell(fmt::format("git init -q -b main {0}/work && cd {0}/work && for i in $(seq {1}); do "
                      "head -c 10485760 /dev/urandom > f$i; done && git add . && git commit -q -m big && "
                      "git clone -q --bare . {0}/public.git && ssh-keygen -q -t ed25519 -N '' -f {0}/key && "
                      "echo \"bench $(cat {0}/key.pub)\" > {0}/signers",
                      r, kFiles));
    nlohmann::ordered_json cfg;
    cfg["shared_folder"] = r + "/shared";
    cfg["mirror_folder"] = r + "/host";
    cfg["signing_key"] = r + "/key";
    cfg["repos"] = nlohmann::ordered_json::array({{{"name", "big"}, {"url", r + "/public.git"}, {"remote_url", r + "/closed.git"}}});
    fs::create_directories(root / "shared");
    fs::create_directories(root / "host");
    tidelane::Fetcher(cfg).run();
    const fs::path bundle = *std::find_if(fs::directory_iterator(root / "shared/bundles/big"), fs::directory_iterator(),
                                          [](const auto& e) { return e.path().extension() == ".bundle"; });
    fmt::print("bundle: {:.0f} MiB\n", static_cast<double>(fs::file_size(bundle)) / 1024 / 1024);

    cfg.erase("signing_key");
    cfg["mirror_folder"] = r + "/vdi";
    cfg["allowed_signers"] = r + "/signers";
    std::vector<double> pushes, intakes, hashes;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(root / "vdi");
        fs::remove_all(root / "closed.git");
        shell(fmt::format("git init -q --bare {}/closed.git", r));
        fs::create_directories(root / "vdi");
        // Pushed once, the record would leave nothing to do: each round starts from "not pushed".
        shell(fmt::format("sed -i 's/\"pushed\": true/\"pushed\": false/' {}/shared/manifest.json", r));
        pushes.push_back(seconds_of([&] {
            const auto results = tidelane::Pusher(cfg).run();
            if (results.empty() || results.front().status != "ok") throw std::runtime_error("push failed");
        }));
        fs::create_directories(root / "intake");
        intakes.push_back(seconds_of([&] {
            const auto taken = tidelane::take_bundle(bundle, root / "intake", root / "signers");
            if (!taken.copy || taken.checksum != tidelane::ChecksumCheck::match) throw std::runtime_error("refused");
        }));
        hashes.push_back(seconds_of([&] {
            tidelane::platform::Sha256 hash;
            std::ifstream in(bundle, std::ios::binary);
            std::vector<char> buffer(1 << 20);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
            hash.hex_digest();
        }));
    }
    const double push = median(pushes), intake = median(intakes), hash = median(hashes);
    fmt::print("push {:.2f} s, taking in (copy, hash, signature) {:.2f} s, hash alone, no copy {:.2f} s\n", push,
               intake, hash);
    fmt::print("ratio: taking in / whole push = {:.3f} (target <= 0.12)\n", intake / push);
    fs::remove_all(root);
    return 0;
}
