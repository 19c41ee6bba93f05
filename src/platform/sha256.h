#pragma once
// SHA-256, the checksum that travels beside every bundle, computed over bytes as they are read.
#include <cstddef>
#include <memory>
#include <string>

namespace tidelane::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal digits; the hash takes no more data afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tidelane::platform
