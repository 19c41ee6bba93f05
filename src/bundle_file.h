#pragma once
// Bundle files in the shared folder: published whole with a SHA-256 checksum file beside them,
// so a reader never meets a half-written bundle or one that changed on the way.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace tidelane {

// Whether a file name matches "*.bundle" (on Windows without regard to letter case).
bool is_bundle_name(const std::string& name);

// The key that orders and matches bundle names: the name itself, in lower case on Windows, whose
// file names ignore letter case.
std::string bundle_name_key(std::string name);

// Where a bundle is written before it is published: beside it, under a name no reader takes for
// a bundle.
std::filesystem::path bundle_temp_path(const std::filesystem::path& bundle_path);

// "<bundle file>.sha256", in sha256sum's format.
std::filesystem::path bundle_checksum_path(const std::filesystem::path& bundle_path);

// Deletes a bundle with its checksum file and signature, waiting a few seconds while another
// program holds one of them; std::filesystem::filesystem_error names the file that stayed.
void remove_bundle(const std::filesystem::path& bundle_path);

// Flushes the written temporary file, writes the checksum file of `bundle_path` (and its
// signature, with a signing key) and only then renames the temporary file into place. On failure
// nothing of it is left under the bundle's name.
void publish_bundle(const std::filesystem::path& temp_path, const std::filesystem::path& bundle_path,
                    const std::optional<std::filesystem::path>& signing_key = std::nullopt);

// Removes what an interrupted publication left in one repository's bundle folder: temporary
// bundles (with git's lock files), temporary checksum files, and checksum files and signatures
// whose bundle is gone.
void remove_stale_bundle_files(const std::filesystem::path& bundle_dir);

enum class ChecksumCheck {
    match,
    absent,    // written before checksums existed, or not yet copied
    mismatch,  // damaged, cut short or replaced
};

// Compares the bundle's bytes with its checksum file. A checksum file that cannot be read as one
// line for this very file counts as a mismatch.
ChecksumCheck check_bundle_checksum(const std::filesystem::path& bundle_path);

// The commits the bundle builds on, as its header lists them; nothing when the file is no bundle.
std::optional<std::vector<std::string>> bundle_prerequisites(const std::filesystem::path& bundle_path);

// The refs the bundle carries (HEAD left out), as its header lists them; nothing when the file is
// no bundle.
std::optional<RefMap> bundle_refs(const std::filesystem::path& bundle_path);

// Whether the bundle builds on no other commits.
bool is_full_bundle(const std::filesystem::path& bundle_path);

}  // namespace tidelane
