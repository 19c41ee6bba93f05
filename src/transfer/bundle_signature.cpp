/*
 * Signs checksum files and checks their signatures by running ssh-keygen. Signing leaves the
 * signature beside the checksum file; checking takes the checksum text from memory, asks which
 * allowed signer the signature's key belongs to, then verifies the text under that name. Both go
 * through run_ssh_keygen, which finds the program, limits its time and turns a timeout into an
 * ordinary failed run.
 */
#include "transfer/bundle_signature.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/system_path.h"
#include "util/path_text.h"

namespace tidelane {
namespace fs = std::filesystem;
namespace {

// Signing and verifying must pass the same namespace: ssh-keygen rejects a signature made under
// another, so changing this invalidates existing signatures.
constexpr const char* kNamespace = "tidelane";
// Applies per run; a check makes two runs and may take up to 120 seconds.
constexpr std::chrono::seconds kTimeLimit{60};

// Windows' own OpenSSH client, then the one that comes with Git for Windows, installed for all
// users or for the current user only.
const platform::WindowsInstall kWindowsSshKeygen = {
    .machine_wide = {"C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe",
                     "C:\\Program Files\\Git\\usr\\bin\\ssh-keygen.exe",
                     "C:\\Program Files (x86)\\Git\\usr\\bin\\ssh-keygen.exe"},
    .per_user = "Programs\\Git\\usr\\bin\\ssh-keygen.exe",
};

struct KeygenRun {
    int exit_code;
    std::string out;
    std::string err;
};

}  // namespace

// What depends on the machine comes in as arguments, so the Windows choice can be tried on any
// system.
std::optional<std::string> _choose_ssh_keygen(const std::optional<std::string>& path_hit, bool windows,
                                              const std::optional<std::string>& local_app_data,
                                              const std::function<bool(const std::string&)>& is_file) {
    return platform::choose_program(path_hit, windows, kWindowsSshKeygen, local_app_data, is_file);
}

namespace {

KeygenRun run_ssh_keygen(std::vector<std::string> args, std::string input = {}) {
    const auto program = _choose_ssh_keygen(platform::find_on_path("ssh-keygen"), platform::kIsWindows,
                                            platform::environment_variable("LOCALAPPDATA"), [](const std::string& p) {
                                                // With an error code, a path that cannot be examined
                                                // counts as no file instead of throwing.
                                                std::error_code ec;
                                                return fs::is_regular_file(util::path_of(p), ec);
                                            });
    if (!program) throw std::runtime_error("ssh-keygen을 찾을 수 없습니다. OpenSSH 클라이언트를 설치하세요.");
    platform::ProcessSpec job;
    job.program = *program;
    job.args = std::move(args);
    job.timeout = kTimeLimit;
    // Its own input, so a question (such as whether to overwrite) meets an end, not the operator.
    job.input = std::move(input);
    const auto outcome = platform::run_process(job);
    // Exit code -1 with the message in err lets callers report a timeout like any other failure.
    if (outcome.timed_out) return {-1, "", fmt::format("ssh-keygen 타임아웃 ({}초)", kTimeLimit.count())};
    return {outcome.exit_code, outcome.out, outcome.err};
}

std::string first_line(const std::string& text) {
    // Stops at either line-end character, so "a\r\nb" gives "a"; without one, npos keeps the whole
    // text.
    const auto end = text.find_first_of("\r\n");
    return text.substr(0, end);
}


}  // namespace

// Must stay the name ssh-keygen itself writes to: the signed file's name with ".sig" appended, as
// in "x.bundle.sha256.sig".
fs::path checksum_signature_path(const fs::path& checksum_file) { return fs::path(checksum_file).concat(".sig"); }

void sign_checksum_file(const fs::path& checksum_file, const fs::path& private_key) {
    const fs::path signature = checksum_signature_path(checksum_file);
    // Removal also means that a signature found after the run is a new one, not a leftover.
    fs::remove(signature);  // ssh-keygen would ask before replacing it
    const auto run = run_ssh_keygen({"-Y", "sign", "-f", platform::absolute_path(private_key).string(), "-n", kNamespace,
                                     platform::absolute_path(checksum_file).string()});
    if (run.exit_code != 0 || !fs::exists(signature))
        throw std::runtime_error(fmt::format("번들 서명 실패 ({}): {}", private_key.string(), first_line(run.err)));
}

// Returns nothing for a good signature and the reason otherwise; a missing ssh-keygen throws
// instead.
std::optional<std::string> signature_problem(const std::string& checksum_text, const fs::path& signature,
                                             const fs::path& allowed_signers) {
    const std::string signers = platform::absolute_path(allowed_signers).string();
    const std::string signature_file = platform::absolute_path(signature).string();
    // This step looks up the key in the allowed signers and is not given the checksum text, so
    // success here does not yet vouch for the content.
    const auto found = run_ssh_keygen({"-Y", "find-principals", "-s", signature_file, "-f", signers});
    if (found.exit_code != 0) return "허용되지 않은 서명: " + first_line(found.err.empty() ? found.out : found.err);
    // Several principals may be listed, one per line; the first is used.
    const std::string principal = first_line(found.out);
    // The text goes in on standard input, so what is verified is exactly the string the caller
    // holds, not a file read again.
    const auto verified = run_ssh_keygen(
        {"-Y", "verify", "-f", signers, "-I", principal, "-n", kNamespace, "-s", signature_file}, checksum_text);
    if (verified.exit_code != 0)
        return "서명 검증 실패: " + first_line(verified.err.empty() ? verified.out : verified.err);
    return std::nullopt;
}

}  // namespace tidelane
