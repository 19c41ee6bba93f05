/*
 * Checks how the lfs setting is resolved and when loading refuses it. Combinations of the
 * top-level value and the repository's own go straight to lfs_enabled. The load check is driven
 * through config_error_of, with one config changed in place while PATH is narrowed halfway.
 */
#include "config/lfs_option.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "errors.h"
#include "git_test_support.h"
#include "test_util.h"

namespace {

using namespace tidelane;

TEST(LfsOption, TheRepositorysOwnValueWins) {
    struct Case {
        const char* top;
        const char* repo;
        bool on;
    };
    const Case cases[] = {{nullptr, nullptr, false}, {"true", nullptr, true},  {"false", nullptr, false},
                          {nullptr, "true", true},   {"true", "false", false}, {"false", "true", true},
                          {"null", nullptr, false}};
    for (const auto& c : cases) {
        SyncConfig cfg = nlohmann::ordered_json::object();
        RepoConfig repo = {{"name", "app"}};
        // A null pointer leaves the key out, while the text "null" stores a JSON null; both must
        // give off.
        if (c.top) cfg["lfs"] = nlohmann::ordered_json::parse(c.top);
        if (c.repo) repo["lfs"] = nlohmann::ordered_json::parse(c.repo);
        EXPECT_EQ(lfs_enabled(cfg, repo), c.on) << (c.top ? c.top : "-") << " " << (c.repo ? c.repo : "-");
    }
}

// The text of the ConfigError the check raises; empty when it raises none.
std::string config_error_of(const SyncConfig& cfg) {
    try {
        check_lfs_option(cfg);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return {};
}

TEST(LfsOption, ALoadRefusesAWrongValueAndAMissingGitLfs) {
    SyncConfig cfg = {{"repos", {{{"name", "app"}, {"lfs", "yes"}}}}};
    // The message counts repositories from 1, so the entry at index 0 is named repos[1].
    EXPECT_NE(config_error_of(cfg).find("repos[1].lfs"), std::string::npos) << config_error_of(cfg);

    cfg["repos"][0]["lfs"] = true;
    EXPECT_NO_THROW(check_lfs_option(cfg));
    // Only git, without git-lfs beside it.
    testutil::TempDir bare;
    std::filesystem::create_symlink(gittest::real_git(), bare / "git");
    const gittest::ScopedPath path(bare.path().string());
    const std::string missing = config_error_of(cfg);
    EXPECT_NE(missing.find("git-lfs를 설치하세요"), std::string::npos) << missing;
    // PATH still lacks git-lfs here, so this passing shows that the program is required only when
    // the option is on.
    cfg["repos"][0]["lfs"] = false;
    EXPECT_NO_THROW(check_lfs_option(cfg));  // nobody needs it
}

}  // namespace
