#pragma once
// SSH signatures over bundle checksum files, made and checked by ssh-keygen: the fetch side signs
// with its private key, the push side takes only what a key of its allowed-signers file signed,
// so nothing but what the internet side made reaches the closed network.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tidelane {

// A signature is a few hundred bytes of armoured text; a file far longer is none of ours.
inline constexpr std::size_t kSignatureFileLimit = 65536;

// The ssh-keygen to start: the PATH hit when there is one, else (on Windows only) the first of its
// standard install locations that `is_file` accepts, the per-user one below `local_app_data` (the
// value of LOCALAPPDATA) last.
std::optional<std::string> _choose_ssh_keygen(const std::optional<std::string>& path_hit, bool windows,
                                              const std::optional<std::string>& local_app_data,
                                              const std::function<bool(const std::string&)>& is_file);

// "<checksum file>.sig", as ssh-keygen writes it.
std::filesystem::path checksum_signature_path(const std::filesystem::path& checksum_file);

// Signs the checksum file with the private key (no passphrase: nobody is there to type one).
// std::runtime_error with ssh-keygen's words when it cannot.
void sign_checksum_file(const std::filesystem::path& checksum_file, const std::filesystem::path& private_key);

// Why `signature` (a file of this machine's own) is no good signature of `checksum_text` by a key
// of `allowed_signers`; nothing when it is. The caller reads each once and keeps them, so the
// bytes checked are the bytes used.
std::optional<std::string> signature_problem(const std::string& checksum_text, const std::filesystem::path& signature,
                                             const std::filesystem::path& allowed_signers);

}  // namespace tidelane
