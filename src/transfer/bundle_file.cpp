/*
 * Handles transfer files and the checksum and signature that stand beside them, and reads what a
 * bundle says of itself. Publishing copies a private file into the target folder while hashing it,
 * and makes it visible only after its companions. The stale-file sweep removes what interrupted
 * runs and deleted bundles leave behind. Checksum texts are parsed strictly and tied to a file
 * name. The bundle readers share one header parser, which stops at the blank line and so never
 * touches the pack.
 */
#include "transfer/bundle_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "log/run_progress.h"
#include "platform/atomic_file.h"
#include "platform/folder_listing.h"
#include "platform/hashing_copy.h"
#include "platform/held_file.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "transfer/bundle_signature.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kChecksumSuffix = ".sha256";
constexpr std::size_t kHexDigits = 64;

// Where the file's own name ends: after its last ".<extension>" or ".refs", whatever the
// repository's name holds; npos for a name with neither.
size_t own_name_end(const std::string& name, const std::string& extension) {
    // With extension "bundle", "a.bundle.refs.sha256" has ".bundle" at 1 and ".refs" at 8. The
    // later one wins, so the end is 8 + 5 = 13 and the name is "a.bundle.refs".
    const std::string dotted = "." + extension;
    const size_t bundle = name.rfind(dotted);
    const size_t state = name.rfind(".refs");
    if (bundle == std::string::npos) return state == std::string::npos ? state : state + 5;
    if (state == std::string::npos || bundle > state) return bundle + dotted.size();
    return state + 5;
}

bool is_stale_name(const std::string& name, const fs::path& dir, const std::string& extension) {
    // Older versions let git write the bundle in place as "<bundle>.tmp" (through "<bundle>.tmp.lock").
    if (name.ends_with(".bundle.tmp") || name.ends_with(".bundle.tmp.lock")) return true;
    const size_t end = own_name_end(name, extension);
    if (end == std::string::npos) return false;
    const std::string_view rest = std::string_view(name).substr(end);
    // AtomicFile's temporary files are the target's name followed by ".tmp-" and a random part.
    if (rest.find(".tmp-") != std::string_view::npos) return true;
    // A checksum file or signature whose file is gone.
    if (rest != kChecksumSuffix && rest != ".sha256.sig") return false;
    std::error_code ec;
    // A failed lookup counts as not stale: a companion is removed only when its file is known to
    // be absent.
    return !fs::exists(dir / util::path_of(name.substr(0, end)), ec) && !ec;
}

// Accepts lowercase digits only; checksum_line() lowers the text before asking.
bool is_hex_digest(std::string_view text) {
    if (text.size() != kHexDigits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string bundle_name_key(std::string name) {
    // File names on Windows are usually compared without regard to case, so two spellings must
    // give one key there. Taking unsigned char keeps bytes above 0x7F from reaching tolower as
    // negative values, which is undefined.
    if (platform::kIsWindows)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool is_bundle_name(const std::string& name) { return bundle_name_key(name).ends_with(".bundle"); }

fs::path bundle_checksum_path(const fs::path& bundle_path) {
    // The suffix is added to the full name, giving "a.bundle.sha256"; replacing the extension
    // would lose ".bundle".
    return fs::path(bundle_path).concat(kChecksumSuffix);
}

void remove_bundle(const fs::path& bundle_path) {
    // The bundle first: one that cannot be deleted keeps its checksum and signature.
    platform::remove_file(bundle_path);
    platform::remove_file(bundle_checksum_path(bundle_path));
    platform::remove_file(checksum_signature_path(bundle_checksum_path(bundle_path)));
}

// The order carries the guarantee: copy and hash, sign, write the companions, and commit the file
// itself last. Whoever sees the new file under its published name can then expect its checksum,
// and its signature if a key was given, to be there already.
std::string publish_transfer_file(const fs::path& private_file, const fs::path& published,
                                  const std::optional<fs::path>& signing_key) {
    const fs::path checksum_path = bundle_checksum_path(published);
    const fs::path signature_path = checksum_signature_path(checksum_path);
    platform::AtomicFile copy(published);
    const std::string digest = platform::copy_hashing(private_file, copy);
    // The line names the published file, not the private one, because checksum_digest() compares
    // that name with the bundle's.
    const std::string checksum_text = fmt::format("{}  {}\n", digest, published.filename().string());
    copy.sync();
    std::optional<std::string> signature;
    if (signing_key) {
        // Signing takes place beside the private file, so the published folder gets nothing until
        // the signature has been made and read.
        const fs::path private_checksum = bundle_checksum_path(private_file);
        const auto remove_private = [&] {
            // The error-code overloads do not throw for a file that cannot be removed, so cleaning
            // up cannot hide the signing error being rethrown.
            std::error_code ec;
            fs::remove(private_checksum, ec);
            fs::remove(checksum_signature_path(private_checksum), ec);
        };
        try {
            platform::AtomicFile unsigned_checksum(private_checksum);
            unsigned_checksum.write(checksum_text);
            unsigned_checksum.commit();
            sign_checksum_file(private_checksum, *signing_key);
            // Read into memory now, as the private checksum and signature are deleted on both ways
            // out.
            signature = platform::read_regular_file(checksum_signature_path(private_checksum), kSignatureFileLimit);
        } catch (...) {
            remove_private();
            throw;
        }
        remove_private();
    }
    try {
        const auto put = [](const fs::path& path, const std::string& text) {
            platform::AtomicFile file(path);
            file.write(text);
            file.sync();
            file.commit();
        };
        put(checksum_path, checksum_text);
        if (signature) put(signature_path, *signature);
        copy.commit();
    } catch (...) {
        std::error_code ec;
        // Both companions are taken back when any of the three writes fails, again without
        // replacing the original exception.
        fs::remove(checksum_path, ec);
        fs::remove(signature_path, ec);
        throw;
    }
    // Syncing the files covers their content; the folder is synced for the names they were just
    // given.
    platform::sync_folder(published.parent_path());
    std::error_code ec;
    if (const auto bytes = fs::file_size(private_file, ec); !ec) progress::report_bytes(bytes);
    return digest;
}

void remove_stale_bundle_files(const fs::path& bundle_dir, const std::string& extension) {
    std::vector<fs::path> stale;
    for (const auto& entry : platform::list_folder(bundle_dir)) {
        // "tar" is checked besides the caller's extension, so leftovers of tar files go in the
        // same sweep. Entries that are not regular files are left alone.
        if (entry.kind == platform::FolderEntry::Kind::regular &&
            (is_stale_name(entry.path.filename().string(), bundle_dir, extension) ||
             is_stale_name(entry.path.filename().string(), bundle_dir, "tar")))
            stale.push_back(entry.path);
    }
    // Deletion waits until every entry has been judged, so no removal here can change whether a
    // companion's file is found. A file that cannot be removed raises an exception and ends the
    // sweep.
    for (const auto& path : stale) fs::remove(path);
}

std::optional<std::pair<std::string, std::string>> checksum_line(std::string text) {
    // The line feed goes first, then the carriage return it may uncover, so both "\n" and "\r\n"
    // endings are accepted.
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    // "<hex>  <name>", or "<hex> *<name>" as sha256sum writes it in binary mode.
    const std::string_view line = text;
    // The length is tested first, since the separators are read at positions 64 and 65. The name
    // starts at 66.
    if (line.size() < kHexDigits + 2 || line[kHexDigits] != ' ' ||
        (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
        return std::nullopt;
    std::string digest(line.substr(0, kHexDigits));
    // Digests written in capitals are accepted and handed on in lowercase.
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!is_hex_digest(digest)) return std::nullopt;
    return std::make_pair(std::move(digest), std::string(line.substr(kHexDigits + 2)));
}

std::optional<std::string> checksum_digest(std::string text, const std::string& bundle_name) {
    auto line = checksum_line(std::move(text));
    // The name must match exactly, case included, so a checksum made for another file is not
    // applied to this one.
    if (!line || line->second != bundle_name) return std::nullopt;
    return std::move(line->first);
}

namespace {

// Calls `take` with each header line (until the blank line before the pack): "@" capabilities,
// "-<id> <subject>" prerequisites, "<id> <ref>" refs. Reads nothing of the pack; false when the
// file is no bundle.
bool read_header_lines(const fs::path& bundle_path, const std::function<void(const std::string&)>& take) {
    // Binary mode keeps Windows from translating line ends or stopping at a control character.
    std::ifstream in(bundle_path, std::ios::binary);
    char signature[32] = {};
    // Bounded, so a large file of something else is not read whole in search of a line end.
    if (!in.getline(signature, sizeof signature)) return false;
    const std::string_view first(signature);
    if (first != "# v2 git bundle" && first != "# v3 git bundle") return false;
    std::string line;
    while (std::getline(in, line) && !line.empty()) take(line);
    // The stream is still good only if the blank line was reached. A header cut off before it
    // gives false, though `take` has already seen some lines, so callers must drop what they
    // gathered.
    return static_cast<bool>(in);
}

}  // namespace

std::optional<std::vector<std::string>> bundle_prerequisites(const fs::path& bundle_path) {
    std::vector<std::string> prerequisites;
    const bool read = read_header_lines(bundle_path, [&](const std::string& line) {
        // For "-ab12 Fix" the blank is at 5, so 4 characters from position 1 give "ab12". Without
        // a subject the count becomes huge and substr stops at the end of the line.
        if (line.front() == '-') prerequisites.push_back(line.substr(1, line.find(' ') - 1));
    });
    if (!read) return std::nullopt;
    return prerequisites;
}

std::optional<RefMap> bundle_refs(const fs::path& bundle_path) {
    RefMap refs;
    const bool read = read_header_lines(bundle_path, [&](const std::string& line) {
        const size_t blank = line.find(' ');
        // Looking at the first character is sound because the reader never passes on an empty
        // line.
        if (line.front() == '-' || line.front() == '@' || blank == std::string::npos) return;
        std::string name = line.substr(blank + 1);
        // HEAD is left out, so the map holds only the refs listed under their own names.
        if (name != "HEAD") refs.emplace_back(std::move(name), line.substr(0, blank));
    });
    if (!read) return std::nullopt;
    return refs;
}

bool is_full_bundle(const fs::path& bundle_path) {
    const auto prerequisites = bundle_prerequisites(bundle_path);
    // A file whose header cannot be read is not full; one with a complete header and no
    // prerequisites is.
    return prerequisites && prerequisites->empty();
}

}  // namespace tidelane
