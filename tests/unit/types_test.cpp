#include <gtest/gtest.h>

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
    EXPECT_FALSE(same_refs(a, RefMap{{"refs/heads/main", "1"}}));
    EXPECT_TRUE(same_refs(RefMap{}, RefMap{}));
}
