/*
 * Checks the order in which _choose_ssh_keygen looks for the program, without touching the disk.
 * Whether a file exists is answered by a callback that knows one existing path and records each
 * question, so a case fixes both the result and the paths tried on the way.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transfer/bundle_signature.h"

namespace {

using namespace tidelane;

TEST(ChooseSshKeygen, PathHitFirstThenWindowsLocationsWithTheUsersGitLast) {
    const std::vector<std::string> machine_wide = {"C:\\Windows\\System32\\OpenSSH\\ssh-keygen.exe",
                                                   "C:\\Program Files\\Git\\usr\\bin\\ssh-keygen.exe",
                                                   "C:\\Program Files (x86)\\Git\\usr\\bin\\ssh-keygen.exe"};
    const std::string local = "C:\\Users\\kim\\AppData\\Local";
    const std::string per_user = local + "\\Programs\\Git\\usr\\bin\\ssh-keygen.exe";
    // The full search order: the machine-wide places, then the one under the user's own
    // LOCALAPPDATA.
    std::vector<std::string> every = machine_wide;
    every.push_back(per_user);
    struct Case {
        const char* name;
        std::optional<std::string> path_hit;
        bool windows;
        std::optional<std::string> local_app_data;
        std::optional<std::string> existing;
        std::optional<std::string> expected;
        // The paths that must be asked about, in order. Empty means the callback is not called at
        // all, as with a path hit, which is returned without a check.
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"path hit", "/usr/bin/ssh-keygen", true, local, per_user, "/usr/bin/ssh-keygen", {}},
        {"windows' own first", std::nullopt, true, local, machine_wide[0], machine_wide[0], {machine_wide[0]}},
        {"per-user git last", std::nullopt, true, local, per_user, per_user, every},
        {"LOCALAPPDATA unset", std::nullopt, true, std::nullopt, per_user, std::nullopt, machine_wide},
        {"posix never falls back", std::nullopt, false, local, per_user, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        EXPECT_EQ(_choose_ssh_keygen(c.path_hit, c.windows, c.local_app_data,
                                     [&](const std::string& p) {
                                         asked.push_back(p);
                                         return p == c.existing;
                                     }),
                  c.expected);
        // Comparing the whole list also proves that the search stops at the first hit: with
        // System32's program present, the Git folders are not asked about.
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
