/*
 * Checks that округлить sends halves to the even neighbour, turns NaN into 0 and stops at the
 * limits of long long.
 */
#include "tolvern/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tolvern::округлить;

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        long long expected;
    };
    // Rounding halves up would give 13 for 12.5 and 43 for the last row, where 0.425 * 100 is
    // 42.5.
    const Case cases[] = {
        {12.5, 12},  {13.5, 14},    {76.5, 76}, {0.5, 0},   {1.5, 2},
        {2.5, 2},    {-0.5, 0},     {-1.5, -2}, {-2.5, -2}, {12.49, 12},
        {12.51, 13}, {-12.51, -13}, {0.0, 0},   {7.0, 7},   {0.425 * 100, 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(округлить(c.value), c.expected) << c.value;
    }
}

TEST(Rounding, OutOfRangeValues) {
    EXPECT_EQ(округлить(std::nan("")), 0);
    EXPECT_EQ(округлить(1e300), std::numeric_limits<long long>::max());
    EXPECT_EQ(округлить(-1e300), std::numeric_limits<long long>::min());
    EXPECT_EQ(округлить(std::numeric_limits<double>::infinity()),
              std::numeric_limits<long long>::max());
}
