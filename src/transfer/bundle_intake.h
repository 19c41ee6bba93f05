#pragma once
// How the push side takes a bundle from the shared folder, which others can write: its checksum
// file, signature and bytes are each read once, the bundle into a copy in a folder of this machine,
// hashed while copied; only that copy is checked and only that copy is given to git. Whatever is
// swapped in the shared folder meanwhile, what was checked is what is applied.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "transfer/bundle_file.h"
#include "transfer/incoming_files.h"

namespace tidelane {

// A file of this machine's that is removed when the object goes.
class PrivateCopy {
public:
    explicit PrivateCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~PrivateCopy();
    PrivateCopy(PrivateCopy&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateCopy& operator=(PrivateCopy&& other) noexcept;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct TakenBundle {
    // Why the signature is refused (only with allowed signers); nothing else is then read.
    std::optional<std::string> signature_problem;
    ChecksumCheck checksum = ChecksumCheck::mismatch;
    // The copy to give git: present unless the bundle was refused.
    std::optional<PrivateCopy> copy;
    // The SHA-256 of the copy's bytes.
    std::string digest;
};

// Takes `bundle` into `work_dir` (a folder of this machine that only this program writes). With
// `allowed_signers`, a bundle without a checksum file or a good signature is refused before its
// bytes are read; a checksum that does not match the copy refuses it too. With `renamed` (the
// files a transfer delivered, which may have renamed them), the checksum file and signature may
// stand in another letter case, and the checksum may name the file as it was published.
TakenBundle take_bundle(const std::filesystem::path& bundle, const std::filesystem::path& work_dir,
                        const std::optional<std::filesystem::path>& allowed_signers,
                        const IncomingFiles* renamed = nullptr);

}  // namespace tidelane
