/*
 * Checks that ref lists compare equal whatever their order, and that RefWalk finds the same
 * positions as a plain linear search. The second test builds random listings and lookup sequences
 * from a fixed seed, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "types.h"

using tidelane::RefMap;
using tidelane::same_refs;

TEST(SameRefs, ComparesNamesAndIdsOrderAside) {
    RefMap a{{"refs/heads/main", "1"}, {"refs/tags/v1", "2"}};
    RefMap reordered{{"refs/tags/v1", "2"}, {"refs/heads/main", "1"}};
    RefMap moved{{"refs/heads/main", "1"}, {"refs/tags/v1", "3"}};
    RefMap renamed{{"refs/heads/main", "1"}, {"refs/tags/v2", "2"}};
    EXPECT_TRUE(same_refs(a, reordered));
    EXPECT_FALSE(same_refs(a, moved));
    EXPECT_FALSE(same_refs(a, renamed));
    // A listing that is merely a subset must not pass as equal.
    EXPECT_FALSE(same_refs(a, RefMap{{"refs/heads/main", "1"}}));
    EXPECT_TRUE(same_refs(RefMap{}, RefMap{}));
}

TEST(RefWalk, FindsWhatASearchOfTheWholeListingFinds) {
    // Listings by name (as git gives them) and shuffled, walked by a caller whose own list mostly
    // follows them: refs added, dropped and moved, and names that are nowhere.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        RefMap listing;
        for (int i = 0; i < 60; ++i)
            if (random() % 4) listing.emplace_back(fmt::format("refs/heads/b{:03d}", i), std::to_string(i));
        // Even rounds stay in name order, since the numbers are padded to three digits; odd rounds
        // are shuffled.
        if (round % 2) std::shuffle(listing.begin(), listing.end(), random);
        // About one name in ten is skipped, and about one in ten of the rest becomes a tag name,
        // which no listing here contains.
        std::vector<std::string> walked;
        for (const auto& [name, id] : listing)
            if (random() % 10) walked.push_back(random() % 10 ? name : fmt::format("refs/tags/t{}", random() % 5));
        // The swap makes the walk start near the end and then jump back.
        if (random() % 3 == 0 && walked.size() > 2) std::swap(walked.front(), walked.back());
        // One walk serves the whole round, so an earlier hit or miss must not spoil a later
        // answer.
        tidelane::RefWalk walk(listing);
        for (const auto& name : walked) {
            const auto at = std::find_if(listing.begin(), listing.end(), [&](const auto& e) { return e.first == name; });
            const std::size_t expected = at == listing.end() ? tidelane::RefWalk::npos : at - listing.begin();
            ASSERT_EQ(walk.find(name), expected) << "round " << round << ": " << name;
        }
    }
}
