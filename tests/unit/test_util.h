#pragma once
// Small helpers shared by the unit tests: a temporary folder per test, files, and git runs.
#include <filesystem>
#include <string>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Runs a shell command (the tests' own fixtures only); returns its standard output.
// Fails the current test when the command exits with a status other than 0.
std::string sh(const std::string& command);

// Quotes a text for the shell.
std::string q(const std::string& text);

}  // namespace testutil
