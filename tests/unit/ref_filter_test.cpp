/*
 * Builds filters from two JSON objects, the top level and one repository's entry, and checks which
 * refs they let through, singly with chooses and as a whole map with chosen. A second test hands
 * malformed values to check, which must throw ConfigError.
 */
#include "config/ref_filter.h"

#include <gtest/gtest.h>

#include "errors.h"

using json = nlohmann::ordered_json;
using tidelane::RefFilter;

TEST(RefFilter, PatternsChooseWhatTravels) {
    const json heads_and_tags = {{"refs", {"refs/heads/*", "refs/tags/*", "!refs/heads/wip/*"}}};
    const RefFilter filter = RefFilter::of(heads_and_tags, json{{"name", "a"}});
    struct Row {
        const char* ref;
        bool chosen;
    };
    for (const Row& row : {Row{"refs/heads/main", true}, Row{"refs/heads/feature/deep/x", true}, Row{"refs/tags/v1", true},
                           Row{"refs/heads/wip/mine", false}, Row{"refs/pull/7/head", false}, Row{"refs/notes/commits", false}})
        EXPECT_EQ(filter.chooses(row.ref), row.chosen) << row.ref;

    // Exclusions alone keep everything else; a repository's own list stands instead of the top level's.
    const RefFilter only_out = RefFilter::of(json::object(), json{{"name", "a"}, {"refs", {"!refs/pull/*"}}});
    EXPECT_TRUE(only_out.chooses("refs/heads/main"));
    EXPECT_FALSE(only_out.chooses("refs/pull/1/merge"));
    EXPECT_TRUE(RefFilter::of(heads_and_tags, json{{"name", "a"}, {"refs", {"*"}}}).chooses("refs/pull/1/head"));

    const tidelane::RefMap refs = {{"refs/heads/main", "1"}, {"refs/pull/1/head", "2"}};
    EXPECT_EQ(filter.chosen(refs), (tidelane::RefMap{{"refs/heads/main", "1"}}));
    // With no patterns at either level the answer is nullopt, not a copy of the map, so "no
    // filter" differs from "nothing chosen".
    EXPECT_EQ(RefFilter::of(json::object(), json{{"name", "a"}}).chosen(refs), std::nullopt);
}

TEST(RefFilter, WhatIsNoListOfPatternsIsAConfigurationError) {
    for (const json& bad : {json("refs/heads/*"), json::array({""}), json::array({"!"}), json::array({"a b"}),
                            json::array({1}), json::array({"refs/heads/\n"})}) {
        EXPECT_THROW(RefFilter::check(json{{"refs", bad}}, "refs"), tidelane::ConfigError) << bad.dump();
    }
    // Null passes, unlike the wrong types above.
    EXPECT_NO_THROW(RefFilter::check(json{{"refs", nullptr}}, "refs"));
}
