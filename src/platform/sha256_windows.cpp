/*
 * Computes SHA-256 through Windows CNG: the constructor opens the algorithm provider and creates a
 * hash on it, update feeds that hash in pieces, and hex_digest finishes it.
 */
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/hex_text.h"

namespace tidelane::platform {
namespace {

struct AlgorithmCloser {
    void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashCloser {
    void operator()(BCRYPT_HASH_HANDLE h) const { BCryptDestroyHash(h); }
};

}  // namespace

// Members are destroyed in reverse order, so the hash goes before the provider it was created
// from; keep them in this order.
struct Sha256::State {
    std::unique_ptr<void, AlgorithmCloser> algorithm;
    std::unique_ptr<void, HashCloser> hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("SHA-256 unavailable");
    // Owned from here on, so that the throw below still closes the provider.
    state_->algorithm.reset(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::runtime_error("SHA-256 unavailable");
    state_->hash.reset(hash);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    // BCrypt takes at most 4 GiB a call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // 1 GiB fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(bytes), chunk, 0);
        bytes += chunk;
        size -= chunk;
    }
}

std::string Sha256::hex_digest() {
    // BCryptFinishHash wants exactly the digest's length, 32 bytes.
    unsigned char digest[32];
    BCryptFinishHash(state_->hash.get(), digest, sizeof digest, 0);
    return hex_text(digest, sizeof digest);
}

}  // namespace tidelane::platform
