#include "transfer/bundle_intake.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include "log/run_progress.h"
#include "platform/atomic_file.h"
#include "platform/hashing_copy.h"
#include "platform/regular_file.h"
#include "transfer/bundle_signature.h"
#include "util/text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

// The file's content; nothing when nothing is there. Anything else than a regular file of at
// most `limit` bytes (a link, a FIFO, a folder, a file too long) is no file of ours: `refused`.
std::optional<std::string> read_sidecar(const fs::path& path, std::size_t limit, bool& refused) {
    try {
        return platform::read_regular_file(path, limit);
    } catch (const fs::filesystem_error& e) {
        refused = e.code() != std::errc::no_such_file_or_directory;
        return std::nullopt;
    }
}

constexpr std::string_view kChecksumSuffix = ".sha256";
constexpr std::string_view kSignatureSuffix = ".sig";

// Whether `companion` is `file`'s name with `suffix` put in somewhere: where it was published
// ("<file><suffix>"), or where a transfer that added the same text to every name left it
// ("x.refs.1" and "x.refs.sha256.1"). Letter case does not count.
bool is_companion_name(const std::string& companion, const std::string& file, std::string_view suffix) {
    const std::string name = util::fold_case(companion), own = util::fold_case(file), added = util::fold_case(suffix);
    if (name.size() != own.size() + added.size()) return false;
    for (size_t at = name.find(added); at != std::string::npos; at = name.find(added, at + 1))
        if (name.compare(0, at, own, 0, at) == 0 && name.compare(at + added.size(), std::string::npos, own, at) == 0)
            return true;
    return false;
}

// "<file><suffix>"; where a transfer may have renamed files and none stands there, the incoming
// file whose name is the file's as the transfer renamed it with the suffix put in (in another
// letter case, or in another of its folders), if any.
fs::path companion_of(const fs::path& file, std::string_view suffix, const IncomingFiles* renamed) {
    fs::path own = fs::path(file).concat(suffix);
    std::error_code ec;
    if (!renamed || fs::exists(fs::symlink_status(own, ec))) return own;
    const std::string name = file.filename().string();
    for (const auto& incoming : renamed->files)
        if (is_companion_name(incoming.name, name, suffix)) return incoming.path;
    return own;
}

// Whether `actual` is `published` renamed by a transfer: its stem kept, in any letter case, with
// anything before or after it.
bool holds_name_of(const std::string& actual, const std::string& published) {
    const std::string stem = published.substr(0, published.rfind('.'));
    return !stem.empty() && util::fold_case(actual).find(util::fold_case(stem)) != std::string::npos;
}

PrivateCopy write_private(const fs::path& path, const std::string& text) {
    PrivateCopy copy(path);
    platform::AtomicFile file(path);
    file.write(text);
    file.commit();
    return copy;
}

}  // namespace

PrivateCopy::~PrivateCopy() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
}

PrivateCopy& PrivateCopy::operator=(PrivateCopy&& other) noexcept {
    if (this != &other) {
        PrivateCopy gone(std::exchange(path_, std::exchange(other.path_, {})));
    }
    return *this;
}

TakenBundle take_bundle(const fs::path& bundle, const fs::path& work_dir,
                        const std::optional<fs::path>& allowed_signers, const IncomingFiles* renamed) {
    const std::string name = bundle.filename().string();
    TakenBundle taken;
    bool checksum_refused = false;
    const fs::path checksum_path = companion_of(bundle, kChecksumSuffix, renamed);
    const auto checksum_text = read_sidecar(checksum_path, kChecksumFileLimit, checksum_refused);
    if (allowed_signers) {
        if (!checksum_text) {
            taken.signature_problem = "체크섬 파일 없음";
            return taken;
        }
        bool signature_refused = false;
        const auto signature = read_sidecar(companion_of(checksum_path, kSignatureSuffix, renamed),
                                            kSignatureFileLimit, signature_refused);
        if (!signature) {
            taken.signature_problem = "서명 없음";
            return taken;
        }
        const PrivateCopy signature_copy =
            write_private(checksum_signature_path(bundle_checksum_path(work_dir / bundle.filename())), *signature);
        taken.signature_problem = signature_problem(*checksum_text, signature_copy.path(), *allowed_signers);
        if (taken.signature_problem) return taken;
    }
    std::optional<std::string> expected;
    if (checksum_text) {
        const auto line = checksum_line(*checksum_text);
        // Not a checksum of this very file: a mismatch.
        if (!line || !(line->second == name || (renamed && holds_name_of(name, line->second)))) return taken;
        expected = line->first;
    } else if (checksum_refused) {
        return taken;
    }
    PrivateCopy copy(work_dir / bundle.filename());
    platform::AtomicFile file(copy.path());
    const std::string digest = platform::copy_hashing(bundle, file);
    if (expected && digest != *expected) return taken;
    file.commit();
    std::error_code ec;
    if (const auto bytes = fs::file_size(copy.path(), ec); !ec) progress::report_bytes(bytes);
    taken.checksum = expected ? ChecksumCheck::match : ChecksumCheck::absent;
    taken.digest = digest;
    taken.copy.emplace(std::move(copy));
    return taken;
}

}  // namespace tidelane
