/*
 * Counts times in microseconds in a fixed array of buckets and answers rank questions by walking
 * it. Adding turns a value into a bucket index, and reading turns the index back into the bucket's
 * lowest and highest value, so the two mappings must stay exact inverses. Adding and merging also
 * keep the total, the sum, the extremes and the range of buckets in use; while the total is 0 the
 * extremes and the range mean nothing. Median and percentile both become ranks looked up in the
 * same walk.
 */
#include "chart/LatencyHistogram.h"

#include <algorithm>

namespace
{
// 2^subBits values have a bucket each; above, each power of two has 2^(subBits - 1) buckets.
const unsigned subBits = 11;
const uint64_t exactBelow = uint64_t(1) << subBits;
const uint64_t half = exactBelow / 2;
// The largest shift: 2^(subBits + maxShift) us is about 38 hours.
const unsigned maxShift = 26;
const std::size_t bucketCount = exactBelow + maxShift * half;

unsigned highestBit(uint64_t v)
{
    unsigned bit = 0;
    while (v >>= 1)
        ++bit;
    return bit;
}
} // namespace

// Its highest bit is 36, so the shift is 26 and the index 28671, the last of the 28672 buckets.
const uint64_t LatencyHistogram::maxTrackedUs = (uint64_t(1) << (subBits + maxShift)) - 1;

LatencyHistogram::LatencyHistogram() : counts(bucketCount, 0) {}

std::size_t LatencyHistogram::indexOf(uint64_t us)
{
    if (us < exactBelow)
        return static_cast<std::size_t>(us);
    // The shift leaves the top 11 bits, a number from 1024 to 2047. For 5000 the highest bit is
    // 12, the shift 2 and 5000 >> 2 is 1250, so the index is 2048 + 1024 + 226 = 3298.
    const unsigned shift = highestBit(us) - (subBits - 1);
    return static_cast<std::size_t>(exactBelow + (shift - 1) * half + ((us >> shift) - half));
}

uint64_t LatencyHistogram::lowOf(std::size_t index)
{
    if (index < exactBelow)
        return index;
    // Undoes indexOf: 3298 gives above 1250, shift 2 and (1024 + 226) << 2 = 5000; the bucket ends
    // at 5003.
    const uint64_t above = index - exactBelow;
    const unsigned shift = static_cast<unsigned>(above / half) + 1;
    return (half + above % half) << shift;
}

uint64_t LatencyHistogram::highOf(std::size_t index)
{
    return index + 1 < bucketCount ? lowOf(index + 1) - 1 : maxTrackedUs;
}

void LatencyHistogram::add(uint64_t us)
{
    add(us, 1);
}

void LatencyHistogram::add(uint64_t us, uint64_t n)
{
    if (n == 0)
        return;
    // Capped before anything is recorded, so the index stays inside counts, and the extremes and
    // the sum see the capped value too.
    us = std::min(us, maxTrackedUs);
    const std::size_t index = indexOf(us);
    if (total == 0)
    {
        lowest = highest = us;
        firstUsed = lastUsed = index;
    }
    lowest = std::min(lowest, us);
    highest = std::max(highest, us);
    firstUsed = std::min(firstUsed, index);
    lastUsed = std::max(lastUsed, index);
    counts[index] += n;
    total += n;
    sum += static_cast<double>(us) * static_cast<double>(n);
}

void LatencyHistogram::merge(const LatencyHistogram& other)
{
    if (other.total == 0)
        return;
    for (std::size_t i = other.firstUsed; i <= other.lastUsed; ++i)
        counts[i] += other.counts[i];
    // Without this the 0 of an empty histogram would win as the minimum and as the first bucket in
    // use.
    if (total == 0)
    {
        lowest = other.lowest;
        highest = other.highest;
        firstUsed = other.firstUsed;
        lastUsed = other.lastUsed;
    }
    lowest = std::min(lowest, other.lowest);
    highest = std::max(highest, other.highest);
    firstUsed = std::min(firstUsed, other.firstUsed);
    lastUsed = std::max(lastUsed, other.lastUsed);
    total += other.total;
    sum += other.sum;
}

void LatencyHistogram::clear()
{
    // Must come before the range is reset, as only firstUsed to lastUsed can hold counts.
    if (total != 0)
        std::fill(counts.begin() + static_cast<std::ptrdiff_t>(firstUsed),
                  counts.begin() + static_cast<std::ptrdiff_t>(lastUsed) + 1, 0);
    total = 0;
    sum = 0;
    lowest = highest = 0;
    firstUsed = lastUsed = 0;
}

double LatencyHistogram::meanUs() const
{
    return total == 0 ? 0.0 : sum / static_cast<double>(total);
}

uint64_t LatencyHistogram::valueOfRank(uint64_t rank) const
{
    if (total == 0)
        return 0;
    rank = std::max<uint64_t>(1, std::min(rank, total));
    // The first and last ranks are known exactly, even where buckets are wider than one value.
    if (rank == 1)
        return lowest;
    if (rank == total)
        return highest;
    uint64_t seen = 0;
    for (std::size_t i = firstUsed; i <= lastUsed; ++i)
    {
        seen += counts[i];
        if (seen < rank)
            continue;
        if (i < exactBelow)
            return lowOf(i);
        // The middle of the bucket, never outside what was seen.
        const uint64_t middle = lowOf(i) + (highOf(i) - lowOf(i)) / 2;
        return std::max(lowest, std::min(highest, middle));
    }
    return highest;
}

double LatencyHistogram::medianUs() const
{
    if (total == 0)
        return 0.0;
    if (total % 2 == 1)
        return static_cast<double>(valueOfRank(total / 2 + 1));
    // For 4 values these are ranks 2 and 3.
    return (static_cast<double>(valueOfRank(total / 2)) + static_cast<double>(valueOfRank(total / 2 + 1))) /
           2;
}

uint64_t LatencyHistogram::percentileUs(double percent) const
{
    if (total == 0)
        return 0;
    // The nearest rank in whole numbers where it can be, so 99 % of 100 is rank 99, not 99.00000001.
    const uint64_t scaled = static_cast<uint64_t>(percent * 1000 + 0.5);
    // Rounds up: 99.9 % of 100 values gives (9990000 + 99999) / 100000 = rank 100. A rank of 0,
    // from 0 %, is raised to 1 by valueOfRank.
    const uint64_t rank = (total * scaled + 99999) / 100000;
    return valueOfRank(rank);
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::buckets() const
{
    std::vector<Bucket> used;
    if (total == 0)
        return used;
    for (std::size_t i = firstUsed; i <= lastUsed; ++i)
        if (counts[i] != 0)
            used.push_back({lowOf(i), highOf(i), counts[i]});
    return used;
}
