#pragma once
// The program's own error kinds; each carries one message text and nothing else.
#include <stdexcept>
#include <string>

namespace tidelane {

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct GitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another run holds the folder this run needs; the text says which process.
struct AlreadyRunning : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A repository entry lacks a key its pipeline needs; the text is the key between single quotes.
struct MissingKey : std::runtime_error {
    explicit MissingKey(const std::string& key) : std::runtime_error("'" + key + "'") {}
};

}  // namespace tidelane
