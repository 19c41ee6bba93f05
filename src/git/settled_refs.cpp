/*
 * Reduces packed-refs and the caller's listing to one line of digests, keeps that line in the
 * repository, and later compares it with a fresh one. Checking and noting share refs_digest, so a
 * loose ref or an unreadable file makes the check say no and leaves the note unwritten. The
 * listing must be complete before it is noted, since its bytes are hashed at that moment.
 */
#include "git/settled_refs.h"

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/fd_read_buffer.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNote = "tidelane-settled-refs";
// Far beyond a packed-refs of 100,000 refs; a larger one is listed by git, not compared here.
constexpr std::size_t kFileCompared = std::size_t{1} << 28;

// Streamed through the hash: a file of a hundred thousand refs is never held whole.
std::optional<std::string> digest_of(const fs::path& file) {
    try {
        const platform::UniqueFd fd = platform::open_regular_file(file);
        if (!fd) return std::nullopt;
        platform::FdReadBuffer in(fd.get());
        platform::Sha256 hash;
        std::array<char, 1 << 16> chunk;
        std::size_t compared = 0;
        for (std::streamsize n; (n = in.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()))) > 0;) {
            compared += static_cast<std::size_t>(n);
            // Counted while reading, so a file that grows meanwhile is stopped too; exactly
            // kFileCompared bytes still pass.
            if (compared > kFileCompared) return std::nullopt;
            hash.update(chunk.data(), static_cast<std::size_t>(n));
        }
        // The loop ends alike at the end of the file and on a failed read; without this test the
        // digest of a partial file would pass for the whole.
        if (in.error()) return std::nullopt;
        return hash.hex_digest();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// packed-refs' digest and the listing's, when no ref lives outside packed-refs.
std::optional<std::string> refs_digest(const fs::path& repo, const fs::path& listing) {
    std::error_code ec;
    // Directories alone are passed over, since empty ones such as refs/heads may remain after
    // packing. A missing refs folder or a failed step sets ec and ends in no digest.
    for (fs::recursive_directory_iterator it(repo / "refs", ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) return std::nullopt;
    if (ec) return std::nullopt;
    const auto packed = digest_of(repo / "packed-refs");
    const auto listed = digest_of(listing);
    if (!packed || !listed) return std::nullopt;
    // Two SHA-256 digests in hex, a space and a newline make 130 bytes, within the 256 allowed
    // when the note is read back.
    return *packed + " " + *listed + "\n";
}

}  // namespace

bool refs_known_settled(const fs::path& repo, const fs::path& listing) {
    std::string noted;
    try {
        noted = platform::read_regular_file(repo / kNote, 256);
    } catch (const std::exception&) {
        return false;
    }
    const auto digest = refs_digest(repo, listing);
    return digest && noted == *digest;
}

void note_refs_settled(const fs::path& repo, const fs::path& listing) {
    const auto digest = refs_digest(repo, listing);
    // An older note stays in place here; it still matches only the state it was made from.
    if (!digest) return;
    try {
        platform::AtomicFile note(repo / kNote);
        note.write(*digest);
        note.commit();
    } catch (const std::exception&) {
    }
}

}  // namespace tidelane
