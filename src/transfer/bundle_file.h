#pragma once
// Bundle files in the shared folder: published whole with a SHA-256 checksum file beside them,
// so a reader never meets a half-written bundle or one that changed on the way.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types.h"

namespace tidelane {

// Whether a file name matches "*.bundle" (on Windows without regard to letter case).
bool is_bundle_name(const std::string& name);

// The key that orders and matches bundle names: the name itself, in lower case on Windows, whose
// file names ignore letter case.
std::string bundle_name_key(std::string name);

// "<bundle file>.sha256", in sha256sum's format.
std::filesystem::path bundle_checksum_path(const std::filesystem::path& bundle_path);

// Deletes a bundle or a ref state with its checksum file and signature, waiting a few seconds while another
// program holds one of them; std::filesystem::filesystem_error names the file that stayed.
void remove_bundle(const std::filesystem::path& bundle_path);

// Publishes a bundle or a ref state made at `private_file`, in a folder of this machine that
// nobody else writes, as `published` in the shared folder: copied under a temporary name while
// its checksum is taken from the same bytes, the checksum file (and its signature, made here
// with a signing key) written beside it, and only then renamed into place. What is signed is
// never read back from the shared folder, where someone could have replaced it. On failure
// nothing of it is left under its name. Returns the SHA-256 of what was published.
std::string publish_transfer_file(const std::filesystem::path& private_file, const std::filesystem::path& published,
                           const std::optional<std::filesystem::path>& signing_key = std::nullopt);

// Removes what an interrupted publication left in one repository's bundle folder: temporary
// bundles (named "*.<extension>", with git's lock files), temporary checksum files and signatures,
// and checksum files and signatures whose bundle is gone.
void remove_stale_bundle_files(const std::filesystem::path& bundle_dir, const std::string& extension = "bundle");

enum class ChecksumCheck {
    match,
    absent,    // written before checksums existed, or not yet copied
    mismatch,  // damaged, cut short or replaced
};

// A checksum file's content is at most this long: one short line.
inline constexpr std::size_t kChecksumFileLimit = 4096;

// The digest (lower case) and the file name that a checksum file's content gives, in sha256sum's
// format; nothing when it is not one such line.
std::optional<std::pair<std::string, std::string>> checksum_line(std::string text);

// The digest (lower case) that a checksum file's content gives for the file `bundle_name`, in
// sha256sum's format; nothing when it is not one line for this very file.
std::optional<std::string> checksum_digest(std::string text, const std::string& bundle_name);

// The commits the bundle builds on, as its header lists them; nothing when the file is no bundle.
std::optional<std::vector<std::string>> bundle_prerequisites(const std::filesystem::path& bundle_path);

// The refs the bundle carries (HEAD left out), as its header lists them; nothing when the file is
// no bundle.
std::optional<RefMap> bundle_refs(const std::filesystem::path& bundle_path);

// Whether the bundle builds on no other commits.
bool is_full_bundle(const std::filesystem::path& bundle_path);

}  // namespace tidelane
