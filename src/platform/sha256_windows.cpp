#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <stdexcept>

#include "platform/wide_text_windows.h"

namespace tidelane::platform {
namespace fs = std::filesystem;
namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

}  // namespace

std::string sha256_file_hex(const fs::path& file) {
    HANDLE raw = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (raw == INVALID_HANDLE_VALUE) throw fs::filesystem_error("cannot open", file, last_windows_error());
    const std::unique_ptr<void, HandleCloser> handle(raw);

    BCRYPT_ALG_HANDLE algorithm_raw = nullptr;
    BCRYPT_HASH_HANDLE hash_raw = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm_raw, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("SHA-256 unavailable");
    const std::unique_ptr<void, AlgorithmCloser> algorithm(algorithm_raw);
    if (BCryptCreateHash(algorithm_raw, &hash_raw, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::runtime_error("SHA-256 unavailable");
    const std::unique_ptr<void, HashCloser> hash(hash_raw);

    // Left uninitialised: a small file touches only the pages that it fills.
    constexpr std::size_t kBufferSize = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(raw, buffer.get(), static_cast<DWORD>(kBufferSize), &got, nullptr))
            throw fs::filesystem_error("cannot read", file, last_windows_error());
        if (got == 0) break;
        BCryptHashData(hash_raw, buffer.get(), got, 0);
    }
    unsigned char digest[32];
    BCryptFinishHash(hash_raw, digest, sizeof digest, 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

}  // namespace tidelane::platform
