#pragma once

#include <cstdint>
#include <vector>

// Answer times in a fixed-size histogram with logarithmic buckets: every value below 2048 us has a bucket
// of its own, above that each power of two is cut into 1024 buckets, so a bucket is never wider than
// 1/1024 of its values (three significant digits) from 1 us to about 38 hours. Its size does not grow
// with the count; count, sum, min and max are kept exactly.
class LatencyHistogram
{
public:
    LatencyHistogram();

    // Values above maxTrackedUs are counted at maxTrackedUs.
    void add(uint64_t us);
    // Count times us at once (a row read back from a log).
    void add(uint64_t us, uint64_t count);
    // Adds every value of other.
    void merge(const LatencyHistogram& other);
    // Empty again, at the cost of the buckets in use only.
    void clear();

    uint64_t count() const { return total; }
    uint64_t minUs() const { return total == 0 ? 0 : lowest; }
    uint64_t maxUs() const { return highest; }
    double meanUs() const;
    // The median: the middle value, or the mean of the two middle ones for an even count. Exact below
    // 2048 us; above, the middle of the value's bucket, within min and max. 0 for no values.
    double medianUs() const;
    // The nearest rank: the smallest value that at least percent of the values do not exceed, by the same
    // rule. 0 for no values.
    uint64_t percentileUs(double percent) const;
    // The value of rank (from 1) in ascending order, by the same rule.
    uint64_t valueOfRank(uint64_t rank) const;

    struct Bucket
    {
        uint64_t lowUs;  // the smallest value of the bucket
        uint64_t highUs; // the largest
        uint64_t count;
    };
    // The buckets that hold values, in ascending order.
    std::vector<Bucket> buckets() const;

    static const uint64_t maxTrackedUs;

private:
    static std::size_t indexOf(uint64_t us);
    static uint64_t lowOf(std::size_t index);
    static uint64_t highOf(std::size_t index);

    std::vector<uint64_t> counts;
    uint64_t total = 0;
    double sum = 0;
    uint64_t lowest = 0;
    uint64_t highest = 0;
    std::size_t firstUsed = 0; // the buckets in use lie in [firstUsed, lastUsed]
    std::size_t lastUsed = 0;
};
