/*
 * Finds the files of a transfer among the incoming ones and rebuilds the original from them in a
 * private folder. take_piece() does the work for a single file: it copies a candidate while
 * hashing it and accepts it only on a matching digest. A transfer that went whole needs one such
 * call; one in parts needs a call for each, after which the joined bytes are hashed again. On
 * failure the result has no copy and names the file that was missing or damaged.
 */
#include "transfer/bundle_assembly.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "log/run_progress.h"
#include "platform/atomic_file.h"
#include "platform/hashing_copy.h"
#include "platform/sha256.h"
#include "util/path_text.h"
#include "util/text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

// Whether `actual` may be `published` as a transfer renamed it: its stem kept, and its extension.
bool renamed_from(const std::string& actual, const std::string& published) {
    // Example: "repo-1.bundle" published and "repo-1 (1).bundle" found match, as the name contains
    // "repo-1" and ends with ".bundle". The test only picks the message for a failed piece; it
    // never makes a file acceptable.
    const std::string name = util::fold_case(actual), wanted = util::fold_case(published);
    const size_t dot = wanted.rfind('.');
    const std::string stem = wanted.substr(0, dot), extension = dot == std::string::npos ? "" : wanted.substr(dot);
    return name.find(stem) != std::string::npos && name.ends_with(extension);
}

// One file of the transfer taken into `copy_path`: the first candidate whose bytes hash to what the
// state says. Otherwise `missing` or `damaged` is set.
std::optional<PrivateCopy> take_piece(const TransferPart& piece, const IncomingFiles& incoming, const fs::path& copy_path,
                                      AssembledBundle& result) {
    for (const auto& candidate : incoming.candidates_for(piece.file, piece.size)) {
        PrivateCopy copy(copy_path);
        platform::AtomicFile file(copy.path());
        try {
            // The digest is of the bytes just copied, so a candidate changing afterwards cannot
            // matter. A mismatch moves on before the commit.
            if (platform::copy_hashing(candidate, file) != piece.sha256) continue;
        } catch (const fs::filesystem_error&) {
            continue;  // gone or held since it was listed: another candidate may do
        }
        file.commit();
        return copy;
    }
    // No candidate had the right content. A file with a fitting name points to damage in transit;
    // without one the piece has not arrived.
    const bool named = std::any_of(incoming.files.begin(), incoming.files.end(),
                                   [&](const IncomingFile& f) { return renamed_from(f.name, piece.file); });
    if (named) result.damaged = fmt::format("{} (크기나 SHA-256이 ref 상태와 다릅니다: 잘렸거나 바뀐 파일)", piece.file);
    else result.missing = piece.file;
    return std::nullopt;
}

}  // namespace

AssembledBundle assemble_bundle(const RefState& state, const IncomingFiles& incoming, const fs::path& work_dir) {
    return assemble_transfer_file({state.bundle.value_or(""), state.bundle_size.value_or(0), state.bundle_sha256.value_or("")},
                                  state.parts, incoming, work_dir);
}

AssembledBundle assemble_transfer_file(const TransferPart& whole, const std::vector<TransferPart>& parts,
                                       const IncomingFiles& incoming, const fs::path& work_dir) {
    AssembledBundle result;
    const fs::path target = work_dir / util::path_of(whole.file);
    if (parts.empty()) {
        result.copy = take_piece(whole, incoming, target, result);
    } else {
        PrivateCopy whole_copy(target);
        platform::AtomicFile whole_file(whole_copy.path());
        platform::Sha256 hash;
        // Parts are appended in the order given while `hash` runs on across them. Each part has
        // passed its own check by then, so the final digest guards their order and completeness.
        for (const auto& part : parts) {
            const auto piece = take_piece(part, incoming, work_dir / util::path_of(part.file), result);
            // take_piece() has already set the file to blame, and the joined file stays
            // uncommitted.
            if (!piece) return result;
            platform::copy_hashing(piece->path(), whole_file, &hash);
        }
        if (hash.hex_digest() != whole.sha256) {
            result.damaged = fmt::format("{} (조각을 이은 SHA-256이 ref 상태와 다릅니다)", whole.file);
            return result;
        }
        whole_file.commit();
        result.copy.emplace(std::move(whole_copy));
        progress::report_parts(parts.size());
    }
    std::error_code ec;
    // The size serves only the progress report, so failing to read it does not fail the assembly.
    if (result.copy)
        if (const auto bytes = fs::file_size(result.copy->path(), ec); !ec) progress::report_bytes(bytes);
    return result;
}

}  // namespace tidelane
