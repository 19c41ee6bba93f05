#pragma once
// The smart-HTTP git server of tests/support on 127.0.0.1, for tests of everything that carries
// the access token: it serves the bare repositories under a folder and admits only the token.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

class AuthGitServer {
public:
    // Starts the server and waits (bounded) until it listens; throws when it does not come up.
    // `options`: more of the server's options, such as {"--busy", "NAME.git:K"}.
    AuthGitServer(const std::filesystem::path& root, const std::string& token,
                  const std::vector<std::string>& options = {});
    // Stops it (SIGTERM, then SIGKILL after a bounded wait) and reaps it.
    ~AuthGitServer();
    AuthGitServer(const AuthGitServer&) = delete;
    AuthGitServer& operator=(const AuthGitServer&) = delete;

    int port() const { return port_; }
    // http://127.0.0.1:PORT/NAME.git, without user-info.
    std::string url(const std::string& repo_name) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testutil
