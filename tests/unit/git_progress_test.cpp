#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "git/git_progress.h"

namespace {

using namespace tidelane;

std::vector<std::string> relayed(const std::vector<std::string>& pieces, std::chrono::hours every) {
    std::vector<std::string> lines;
    GitProgressRelay relay([&](const std::string& line) { lines.push_back(line); }, every);
    for (const auto& piece : pieces) relay.feed(piece);
    return lines;
}

TEST(GitProgressRelay, JoinsPiecesAndPassesOneInPlaceUpdatePerInterval) {
    const std::vector<std::string> pieces = {"Recei", "ving  1%\rReceiving", "  2%\r\rReceiving 100%, done.   \n",
                                             "\nfatal: x\n", "never ended"};
    EXPECT_EQ(relayed(pieces, std::chrono::hours(0)),
              (std::vector<std::string>{"Receiving  1%", "Receiving  2%", "Receiving 100%, done.", "fatal: x"}));
    EXPECT_EQ(relayed(pieces, std::chrono::hours(1)),
              (std::vector<std::string>{"Receiving  1%", "Receiving 100%, done.", "fatal: x"}));
}

TEST(GitProgressFlag, OnlyWhereGitTakesIt) {
    using Args = std::vector<std::string>;
    const struct {
        Args given, run;
    } cases[] = {
        {{"clone", "--mirror", "u", "d"}, {"clone", "--progress", "--mirror", "u", "d"}},
        {{"fetch", "origin"}, {"fetch", "--progress", "origin"}},
        {{"push", "--force"}, {"push", "--progress", "--force"}},
        {{"bundle", "create", "f"}, {"bundle", "create", "--progress", "f"}},
        {{"bundle", "unbundle", "f"}, {"bundle", "unbundle", "--progress", "f"}},
        {{"bundle", "verify", "f"}, {"bundle", "verify", "f"}},
        {{"bundle", "list-heads", "f"}, {"bundle", "list-heads", "f"}},
        {{"bundle"}, {"bundle"}},
        {{"remote", "set-url"}, {"remote", "set-url"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(with_progress_flag(c.given), c.run) << testing::PrintToString(c.given);
}

TEST(WithoutProgressLines, KeepsGitsMessagesAsATerminalShowsThem) {
    struct Case {
        const char* err;
        const char* kept;
    };
    const Case cases[] = {
        {"Receiving objects:  5% (1/20)\rReceiving objects: 100% (20/20), done.\n", ""},
        {"remote: Enumerating objects: 5, done.\nremote: Total 5 (delta 0)\nfatal: bad\n",
         "remote: Total 5 (delta 0)\nfatal: bad\n"},
        {"error: 3 refs failed\r\nwarning: Counting: x\nTo https://h/r\n",
         "error: 3 refs failed\nwarning: Counting: x\nTo https://h/r\n"},
        {"Writing objects:  50%\rfatal: the remote end hung up", "fatal: the remote end hung up\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_progress_lines(c.err), c.kept) << c.err;
}

}  // namespace
