// Rounding of sizes and of any exact binary value, an exact half to the even digit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "pipeline/fetcher.h"
#include "util/round_half_even.h"

namespace {

TEST(BundleSize, RoundsMebibytesToTwoDecimalsHalfToEven) {
    struct Case {
        std::uintmax_t bytes;
        double mb;
    };
    const Case cases[] = {
        {0, 0.0},           {1048576, 1.0},     {131072, 0.12} /* 0.125 */,
        {393216, 0.38} /* 0.375 */, {1572864, 1.5}, {5242, 0.0} /* 0.004999... */,
        {5243, 0.01} /* 0.0050001 */, {1059061760, 1010.0},
    };
    for (const Case& c : cases) EXPECT_EQ(tidelane::bundle_size_mb(c.bytes), c.mb) << c.bytes;
}

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
    using tidelane::util::round_half_even;
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    const Case cases[] = {
        {0.125, 2, 0.12},  {0.375, 2, 0.38}, {-0.125, 2, -0.12}, {2.5, 0, 2.0},   {3.5, 0, 4.0},
        {2.675, 2, 2.67} /* stored just below */, {1.005, 2, 1.0} /* stored just below */,
        {0.285, 2, 0.28} /* stored just below */, {1.0 / 3, 4, 0.3333}, {123456.0, 2, 123456.0},
        {1e-300, 2, 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(round_half_even(c.value, c.decimals), c.expected) << c.value;
    EXPECT_TRUE(std::isnan(round_half_even(NAN, 2)));
}

}  // namespace
