#pragma once
// What every benchmark that runs git starts from: git's user and system configuration left out,
// a fixed author, and a fresh scratch folder; and the helpers they share.
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline std::filesystem::path git_scratch_folder(const std::string& prefix) {
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "Bench", 1);
    setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    setenv("GIT_COMMITTER_NAME", "Bench", 1);
    setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs a shell command that must succeed.
inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// What a shell command that must succeed writes on its standard output.
inline std::string capture(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A packed-refs file of `refs` refs: main at the first of `commits`, the rest branches and tags
// spread over them, sorted as packed-refs wants them. Written straight into a repository, it spares
// the set-up one process per ref.
inline std::string packed_refs(const std::vector<std::string>& commits, int refs) {
    std::vector<std::pair<std::string, std::string>> named{{"refs/heads/main", commits.front()}};
    for (int k = 1; k < refs; ++k)
        named.emplace_back(k % 2 ? fmt::format("refs/heads/topic/{:05d}", k) : fmt::format("refs/tags/v1.{:05d}", k),
                           commits[static_cast<std::size_t>(k) % commits.size()]);
    std::sort(named.begin(), named.end());
    std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
    for (const auto& [ref, id] : named) text += id + " " + ref + "\n";
    return text;
}

}  // namespace bench
