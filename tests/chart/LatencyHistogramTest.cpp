// The bounded answer-time statistics against the exact figures of the same values, sorted.
#include "chart/LatencyHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
uint64_t exactRank(const std::vector<uint64_t>& sorted, double percent)
{
    const std::size_t rank = static_cast<std::size_t>(std::ceil(sorted.size() * percent / 100.0 - 1e-9));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

double exactMedian(const std::vector<uint64_t>& sorted)
{
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? static_cast<double>(sorted[n / 2])
                      : (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) / 2;
}
} // namespace

TEST(LatencyHistogramTest, SmallValuesAreExact)
{
    struct
    {
        std::vector<uint64_t> values;
        double median;
        uint64_t p90, p99;
    } cases[] = {
        {{7}, 7, 7, 7},
        {{4, 2}, 3, 4, 4},
        {{30, 10, 20}, 20, 30, 30},
        {{0, 0, 2047, 1}, 0.5, 2047, 2047},
    };
    for (const auto& c : cases)
    {
        LatencyHistogram h;
        for (const uint64_t v : c.values)
            h.add(v);
        EXPECT_EQ(h.count(), c.values.size());
        EXPECT_DOUBLE_EQ(h.medianUs(), c.median);
        EXPECT_EQ(h.percentileUs(90), c.p90);
        EXPECT_EQ(h.percentileUs(99), c.p99);
        EXPECT_EQ(h.minUs(), *std::min_element(c.values.begin(), c.values.end()));
        EXPECT_EQ(h.maxUs(), *std::max_element(c.values.begin(), c.values.end()));
    }
    LatencyHistogram empty;
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.medianUs(), 0.0);
    EXPECT_EQ(empty.percentileUs(99), 0u);
    EXPECT_EQ(empty.maxUs(), 0u);
}

// Values from 100 us to 100 s, spread evenly on a log scale, and a narrow cluster as a link gives:
// median and percentiles within 0.1 % of the exact ones, min, max and mean exact.
TEST(LatencyHistogramTest, PercentilesWithinATenthOfAPercent)
{
    std::mt19937_64 random(29);
    std::lognormal_distribution<double> wide(std::log(50000.0), 3.0);
    std::normal_distribution<double> narrow(34100.0, 300.0);
    for (const bool clustered : {false, true})
    {
        std::vector<uint64_t> values;
        LatencyHistogram h;
        double sum = 0;
        for (int i = 0; i < 200001; ++i)
        {
            const double x = clustered ? narrow(random) : wide(random);
            const uint64_t v = static_cast<uint64_t>(std::min(std::max(x, 100.0), 1e8));
            values.push_back(v);
            h.add(v);
            sum += static_cast<double>(v);
        }
        std::sort(values.begin(), values.end());
        EXPECT_EQ(h.minUs(), values.front());
        EXPECT_EQ(h.maxUs(), values.back());
        EXPECT_NEAR(h.meanUs(), sum / values.size(), 1e-6 * sum / values.size());
        EXPECT_NEAR(h.medianUs(), exactMedian(values), exactMedian(values) * 0.001);
        for (const double p : {1.0, 10.0, 50.0, 90.0, 99.0, 99.9})
        {
            const double exact = static_cast<double>(exactRank(values, p));
            EXPECT_NEAR(static_cast<double>(h.percentileUs(p)), exact, exact * 0.001)
                << p << " " << clustered;
        }
    }
}

// Merged and cleared histograms give what one histogram of the same values gives; the buckets in use
// hold every value once, each within its bucket's bounds, and a value beyond the range counts at its top.
TEST(LatencyHistogramTest, MergeClearAndBuckets)
{
    LatencyHistogram all, first, second;
    for (uint64_t v = 1; v < 5000000; v = v * 3 + 7)
    {
        all.add(v);
        (v % 2 == 0 ? first : second).add(v);
    }
    LatencyHistogram merged;
    merged.add(999999999999, 3);
    merged.clear();
    merged.merge(first);
    merged.merge(second);
    EXPECT_EQ(merged.count(), all.count());
    EXPECT_EQ(merged.minUs(), all.minUs());
    EXPECT_EQ(merged.maxUs(), all.maxUs());
    EXPECT_EQ(merged.medianUs(), all.medianUs());
    EXPECT_EQ(merged.percentileUs(99), all.percentileUs(99));
    uint64_t counted = 0;
    uint64_t previousHigh = 0;
    for (const LatencyHistogram::Bucket& b : all.buckets())
    {
        EXPECT_LE(b.lowUs, b.highUs);
        EXPECT_TRUE(counted == 0 || b.lowUs > previousHigh);
        EXPECT_LE(b.highUs - b.lowUs, b.lowUs / 1024 + 1) << b.lowUs;
        counted += b.count;
        previousHigh = b.highUs;
    }
    EXPECT_EQ(counted, all.count());
    LatencyHistogram huge;
    huge.add(UINT64_MAX);
    EXPECT_EQ(huge.maxUs(), LatencyHistogram::maxTrackedUs);
    ASSERT_EQ(huge.buckets().size(), 1u);
    EXPECT_EQ(huge.buckets()[0].highUs, LatencyHistogram::maxTrackedUs);
}
