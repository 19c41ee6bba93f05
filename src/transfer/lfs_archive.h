#pragma once
// The archive that carries Git LFS objects beside a bundle: a POSIX tar (ustar) of regular files
// named "lfs/objects/<oid[0:2]>/<oid[2:4]>/<oid>", the layout of git-lfs's own store. Written by the
// fetch side from its mirror's store, read by the push side into its local repository's store;
// every object is checked against its name, its SHA-256, on both sides.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tidelane {

// Objects larger than ustar's size field holds (11 octal digits) are refused.
inline constexpr std::uint64_t kLfsObjectLimit = (std::uint64_t{1} << 33) - 1;

struct LfsObjectFile {
    std::string oid;
    std::filesystem::path file;
};

// Where the object `oid` stands in the store whose root (".../lfs") is `lfs_dir`.
std::filesystem::path lfs_object_path(const std::filesystem::path& lfs_dir, const std::string& oid);

// "<stem>_lfs.<extension>" for the transfer file "<stem>.<anything>".
std::string lfs_archive_name(const std::string& transfer_file, const std::string& extension);

// Whether a file name is that of an archive or of one of its parts ("…_lfs.tar", "…_lfs_part001.tar"),
// in any letter case.
bool is_lfs_archive_name(const std::string& name);

// Writes the archive of `objects` at `archive` (replaced whole, or left as it was on failure).
// Each object's content must hash to its oid; std::runtime_error names the first that does not.
// Returns the archive's size.
std::uint64_t write_lfs_archive(const std::vector<LfsObjectFile>& objects, const std::filesystem::path& archive);

// Checks the archive whole, then stores each object into the store at
// `lfs_dir`, each under the name its verified oid gives (never a name taken from the archive),
// written beside its place and renamed into it. Every entry must be a regular file under the names
// above, with an oid of 64 lower-case hexadecimal digits, each once, its size within the archive
// and its content hashing to the oid, and nothing but zeros may follow the end blocks; an archive
// that fails a check stores nothing (std::runtime_error says what is wrong with the first entry
// that fails). Returns the oids it carried.
std::vector<std::string> store_lfs_archive(const std::filesystem::path& archive, const std::filesystem::path& lfs_dir);

}  // namespace tidelane
