/*
 * Pins git's settings for the whole test program and gives the tests scratch folders, whole-file
 * reads and writes, and shell runs. A caller passes each path or text through q, joins the results
 * into a command and hands that to sh, whose child process inherits the environment set here.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testutil {
namespace {

// Shuts out the user's and the system's git configuration and fixes the author, for every test.
struct GitIsolation : ::testing::Environment {
    void SetUp() override {
        setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_AUTHOR_NAME", "Test", 1);
        setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
        setenv("GIT_COMMITTER_NAME", "Test", 1);
        setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
    }
};
// Registered during static initialization, so SetUp runs before the first test. GoogleTest takes
// ownership of the object.
[[maybe_unused]] auto* const g_isolation =
    ::testing::AddGlobalTestEnvironment(new GitIsolation);

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidelane-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and path_ can be
    // taken only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string q(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string sh(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "command failed: " << command << "\n" << out;
    return out;
}

}  // namespace testutil
