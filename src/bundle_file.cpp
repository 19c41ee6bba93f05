/*
 * Publishes, checks, clears away and reads git bundles that lie in a folder beside a checksum file
 * and, when a key is given, a signature of that checksum. Publishing puts the checksum and
 * signature in place first and renames the bundle last, while deletion starts with the bundle, so
 * a step cut short can leave companions without a bundle, which the stale-file sweep recognises.
 * Checking reads the checksum line back in the form publishing wrote it. The header readers share
 * one line reader and stop before the pack.
 */
#include "bundle_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "bundle_signature.h"
#include "platform/atomic_file.h"
#include "platform/held_file.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kChecksumSuffix = ".sha256";
// git writes a file through "<file>.lock" and renames it when done.
constexpr std::string_view kGitLockSuffix = ".lock";
constexpr std::size_t kHexDigits = 64;
// A checksum file is one short line; anything longer is not one.
constexpr std::size_t kChecksumFileLimit = 4096;

bool is_stale_name(const std::string& name, const fs::path& dir) {
    const std::string temp_bundle = fmt::format(".bundle{}", kTempSuffix);
    if (name.ends_with(temp_bundle) || name.ends_with(temp_bundle + std::string(kGitLockSuffix))) return true;
    // AtomicFile's temporary files are the target's name followed by ".tmp-" and a random part.
    if (name.find(fmt::format(".bundle{}{}-", kChecksumSuffix, kTempSuffix)) != std::string::npos) return true;
    for (const std::string& sidecar : {fmt::format(".bundle{}", kChecksumSuffix), fmt::format(".bundle{}.sig", kChecksumSuffix)}) {
        if (!name.ends_with(sidecar)) continue;
        std::error_code ec;
        // Cuts the name back to the bundle's: a.bundle.sha256 has 15 characters, less 14 for the
        // sidecar ending, plus 7 for .bundle, which leaves the 8 of a.bundle.
        const std::string bundle = name.substr(0, name.size() - sidecar.size() + std::string_view(".bundle").size());
        // When the lookup itself fails, the sidecar counts as not stale and is kept.
        return !fs::exists(dir / util::path_of(bundle), ec) && !ec;
    }
    return false;
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != kHexDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// On Windows names that differ in case mean the same file, so A.BUNDLE and a.bundle get one key;
// elsewhere the name is returned unchanged.
std::string bundle_name_key(std::string name) {
    if (platform::kIsWindows)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool is_bundle_name(const std::string& name) { return bundle_name_key(name).ends_with(".bundle"); }

fs::path bundle_temp_path(const fs::path& bundle_path) { return fs::path(bundle_path).concat(kTempSuffix); }

fs::path bundle_checksum_path(const fs::path& bundle_path) {
    return fs::path(bundle_path).concat(kChecksumSuffix);
}

void remove_bundle(const fs::path& bundle_path) {
    // The bundle first: one that cannot be deleted keeps its checksum and signature.
    platform::remove_file(bundle_path);
    platform::remove_file(bundle_checksum_path(bundle_path));
    platform::remove_file(checksum_signature_path(bundle_checksum_path(bundle_path)));
}

void publish_bundle(const fs::path& temp_path, const fs::path& bundle_path, const std::optional<fs::path>& signing_key) {
    const fs::path checksum_path = bundle_checksum_path(bundle_path);
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    platform::sync_file(temp_path);
    try {
        platform::AtomicFile checksum(checksum_path);
        // The hash is taken from the temporary file but the line carries the final name, because
        // check_bundle_checksum compares it with the name of the published bundle.
        checksum.write(fmt::format("{}  {}\n", platform::sha256_file_hex(temp_path), bundle_path.filename().string()));
        checksum.sync();
        checksum.commit();
        if (signing_key) sign_checksum_file(checksum_path, *signing_key);
        fs::rename(temp_path, bundle_path);
    } catch (...) {
        // Cleanup errors go into ec so that they do not replace the exception being rethrown. The
        // temporary bundle is left where it is.
        std::error_code ec;
        fs::remove(checksum_path, ec);
        fs::remove(checksum_signature_path(checksum_path), ec);
        throw;
    }
    platform::sync_folder(bundle_path.parent_path());
}

// Staleness is judged partly by a missing bundle, a state publish_bundle passes through between
// checksum and rename, so this must not run while a bundle is being published into the same
// folder.
void remove_stale_bundle_files(const fs::path& bundle_dir) {
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(bundle_dir)) {
        if (entry.is_regular_file() && is_stale_name(entry.path().filename().string(), bundle_dir))
            stale.push_back(entry.path());
    }
    for (const auto& path : stale) fs::remove(path);
}

ChecksumCheck check_bundle_checksum(const fs::path& bundle_path) {
    const fs::path checksum_path = bundle_checksum_path(bundle_path);
    std::string text;
    try {
        text = platform::read_regular_file(checksum_path, kChecksumFileLimit);
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return ChecksumCheck::absent;
        return ChecksumCheck::mismatch;  // a link, a FIFO, too long or unreadable: no checksum of ours
    }
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    // "<hex>  <name>", or "<hex> *<name>" as sha256sum writes it in binary mode.
    const std::string_view line = text;
    if (line.size() < kHexDigits + 2 || line[kHexDigits] != ' ' ||
        (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
        return ChecksumCheck::mismatch;
    std::string digest(line.substr(0, kHexDigits));
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string_view name = line.substr(kHexDigits + 2);
    // The name must match as well, so a checksum copied from another bundle is refused. The bundle
    // is hashed last, after the cheap tests have passed.
    if (!is_hex_digest(digest) || name != bundle_path.filename().string()) return ChecksumCheck::mismatch;
    return platform::sha256_file_hex(bundle_path) == digest ? ChecksumCheck::match : ChecksumCheck::mismatch;
}

namespace {

// Calls `take` with each header line (until the blank line before the pack): "@" capabilities,
// "-<id> <subject>" prerequisites, "<id> <ref>" refs. Reads nothing of the pack; false when the
// file is no bundle.
bool read_header_lines(const fs::path& bundle_path, const std::function<void(const std::string&)>& take) {
    std::ifstream in(bundle_path, std::ios::binary);
    char signature[32] = {};
    // Bounded, so a large file of something else is not read whole in search of a line end.
    if (!in.getline(signature, sizeof signature)) return false;
    const std::string_view first(signature);
    if (first != "# v2 git bundle" && first != "# v3 git bundle") return false;
    std::string line;
    while (std::getline(in, line) && !line.empty()) take(line);
    // A file that ends before the blank line makes getline fail, so a cut-off header gives false
    // even though take has already seen some lines; the callers then drop what they gathered.
    return static_cast<bool>(in);
}

}  // namespace

std::optional<std::vector<std::string>> bundle_prerequisites(const fs::path& bundle_path) {
    std::vector<std::string> prerequisites;
    const bool read = read_header_lines(bundle_path, [&](const std::string& line) {
        // For "-abc text" the blank is at 4, so 3 characters from 1 give abc; without a blank the
        // rest of the line is taken.
        if (line.front() == '-') prerequisites.push_back(line.substr(1, line.find(' ') - 1));
    });
    if (!read) return std::nullopt;
    return prerequisites;
}

std::optional<RefMap> bundle_refs(const fs::path& bundle_path) {
    RefMap refs;
    const bool read = read_header_lines(bundle_path, [&](const std::string& line) {
        const size_t blank = line.find(' ');
        if (line.front() == '-' || line.front() == '@' || blank == std::string::npos) return;
        std::string name = line.substr(blank + 1);
        if (name != "HEAD") refs.emplace_back(std::move(name), line.substr(0, blank));
    });
    if (!read) return std::nullopt;
    return refs;
}

// An unreadable header gives no list and so false; a list that was read but is empty gives true.
bool is_full_bundle(const fs::path& bundle_path) {
    const auto prerequisites = bundle_prerequisites(bundle_path);
    return prerequisites && prerequisites->empty();
}

}  // namespace tidelane
