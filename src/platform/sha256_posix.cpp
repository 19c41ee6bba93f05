/*
 * Computes SHA-256 through OpenSSL's EVP interface, with one context that is set up in the
 * constructor, fed by each update and finished by hex_digest.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/hex_text.h"

namespace tidelane::platform {

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx.get(), data, size); }

std::string Sha256::hex_digest() {
    // Room for the largest digest EVP knows; length comes back as 32 here, hence 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
    return hex_text(digest, length);
}

}  // namespace tidelane::platform
