/*
 * Checks sign-test intervals and paired ratios against figures worked out by hand. An interval
 * runs from the k-th smallest to the k-th largest value with confidence 1 - 2 P(B < k), so the
 * inputs sit close to where k, or the existence of an interval, changes.
 */
#include "paired_ratio.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

TEST(SignTestInterval, TakesSixValuesForNinetyFivePercent)
{
    // Even from smallest to largest, five values reach only 1 - 2/32 = 0.9375.
    EXPECT_FALSE(signTestInterval({1, 2, 3, 4, 5}, 0.95));
    const std::optional<RatioInterval> found = signTestInterval({1, 2, 3, 4, 5, 6}, 0.95);
    ASSERT_TRUE(found);
    const RatioInterval interval = found.value_or(RatioInterval{});
    EXPECT_DOUBLE_EQ(interval.low, 1);
    EXPECT_DOUBLE_EQ(interval.high, 6);
    EXPECT_DOUBLE_EQ(interval.confidence, 1.0 - 2.0 / 64.0);
}

TEST(SignTestInterval, NarrowsWithMoreValues)
{
    // 25 values: P(B < 8) = 0.0216 for B binomial (25, 1/2), P(B < 9) = 0.0539.
    std::vector<double> values;
    for (int i = 1; i <= 25; ++i) {
        values.push_back(i);
    }
    const std::optional<RatioInterval> found = signTestInterval(values, 0.95);
    ASSERT_TRUE(found);
    const RatioInterval interval = found.value_or(RatioInterval{});
    // The 8th value from each end: 8 and 26 - 8 = 18. The 9th would give 1 - 2 * 0.0539 = 0.892,
    // too little.
    EXPECT_DOUBLE_EQ(interval.low, 8);
    EXPECT_DOUBLE_EQ(interval.high, 18);
    EXPECT_NEAR(interval.confidence, 0.9567, 0.0001);
}

TEST(PairedRatio, PairsTheFiguresInTheirOrder)
{
    // Each pair has ratio 2 although the figures drift a lot: the drift is
    // shared and leaves the paired ratio alone.
    const PairedRatio ratio = pairedRatio({2, 20, 4, 200, 6, 60}, {1, 10, 2, 100, 3, 30}, 0.95);
    EXPECT_EQ(ratio.pairs, 6U);
    EXPECT_DOUBLE_EQ(ratio.median, 2);
    ASSERT_TRUE(ratio.interval);
    const RatioInterval interval = ratio.interval.value_or(RatioInterval{});
    EXPECT_DOUBLE_EQ(interval.low, 2);
    EXPECT_DOUBLE_EQ(interval.high, 2);
}

TEST(PairedRatio, CountsBothZeroAsEqualAndSkipsADivisionByZero)
{
    const PairedRatio ratio = pairedRatio({0, 3, 1}, {0, 0, 2}, 0.95);
    EXPECT_EQ(ratio.pairs, 2U);
    // 0/0 counts as 1, 3/0 is left out and 1/2 is 0.5: the median is the mean of 0.5 and 1.
    EXPECT_DOUBLE_EQ(ratio.median, 0.75);
    EXPECT_FALSE(ratio.interval);
}

} // namespace
