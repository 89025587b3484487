// A run's record keeps its intervals bounded: joined in pairs once there would be too many, every count
// still there and every interval covered once.
#include "app/run/KeptIntervals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
// Every figure follows from n alone, so the test can sum what it pushed and compare it with what
// is kept. Interval 7 sends 2 and receives 1, while interval 21 sends 1 and receives none and so
// keeps its default times.
IntervalRecord intervalNumber(uint32_t n)
{
    IntervalRecord i;
    i.number = n;
    // Neighbours share a boundary: interval n ends where n + 1 starts, so a joined entry's span
    // can be worked out from its first and last numbers.
    i.startSec = (n - 1) * 0.01;
    i.endSec = n * 0.01;
    i.sent = n % 3 + 1;
    i.received = i.sent - (n % 7 == 0 ? 1 : 0);
    i.dropped = i.sent - i.received;
    i.emptyReads = n;
    if (i.received != 0)
    {
        i.minMs = 30.0 + n % 5;
        i.medianMs = i.minMs + 1;
        i.p99Ms = i.minMs + 2;
        // One outlier far above the rest, whose longest time is 37 ms at most, shows whether
        // joining keeps the larger maximum. 778 is no multiple of 7, so it has received answers
        // and therefore times.
        i.maxMs = n == 778 ? 900.0 : i.minMs + 3;
    }
    i.lineErrorsCounted = true;
    i.lineErrorKinds.frame = n % 2;
    i.lineErrorKinds.bufferOverrun = 1;
    i.lineErrors = i.lineErrorKinds.frame + 1;
    return i;
}
} // namespace

TEST(KeptIntervalsTest, ManyIntervalsAreJoinedAndStillAddUp)
{
    // Counts on either side of each halving, an odd bound included.
    for (const uint32_t count : {1u, 16u, 17u, 100u, 1000u, 5001u})
        for (const std::size_t bound : {16u, 17u})
        {
            SCOPED_TRACE(std::to_string(count) + " intervals, at most " + std::to_string(bound));
            KeptIntervals kept(bound);
            uint64_t sent = 0, dropped = 0, empty = 0, frame = 0, overrun = 0;
            for (uint32_t n = 1; n <= count; ++n)
            {
                const IntervalRecord i = intervalNumber(n);
                sent += i.sent;
                dropped += i.dropped;
                empty += i.emptyReads;
                frame += i.lineErrorKinds.frame;
                overrun += i.lineErrorKinds.bufferOverrun;
                kept.push_back(i);
                // Checked after each push, since the bound has to hold all through the run and not
                // just at its end.
                ASSERT_LE(kept.size(), bound);
            }
            // count() is the number of intervals pushed, however few entries they were joined
            // into.
            EXPECT_EQ(kept.count(), count);
            uint64_t keptSent = 0, keptDropped = 0, keptEmpty = 0, keptFrame = 0, keptOverrun = 0;
            // The number of the first interval that no entry seen so far has covered.
            uint32_t next = 1;
            double maxMs = 0;
            for (std::size_t k = 0; k < kept.size(); ++k)
            {
                const IntervalRecord& e = kept[k];
                EXPECT_EQ(e.number, next) << "entry " << k;
                EXPECT_DOUBLE_EQ(e.startSec, (next - 1) * 0.01);
                next += e.joined;
                // next has moved past this entry, so next - 1 is its last interval: an entry
                // numbered 5 that joins 4 takes next to 9 and ends at 0.08 s.
                EXPECT_DOUBLE_EQ(e.endSec, (next - 1) * 0.01) << "entry " << k;
                // The last entry may still be filling, so it can hold fewer than perEntry().
                if (k + 1 < kept.size())
                {
                    EXPECT_EQ(e.joined, kept.perEntry()) << "every entry but the last holds as many";
                }
                EXPECT_EQ(e.sent, e.received + e.dropped);
                EXPECT_EQ(e.lineErrors, e.lineErrorKinds.frame + e.lineErrorKinds.bufferOverrun);
                keptSent += e.sent;
                keptDropped += e.dropped;
                keptEmpty += e.emptyReads;
                keptFrame += e.lineErrorKinds.frame;
                keptOverrun += e.lineErrorKinds.bufferOverrun;
                maxMs = std::max(maxMs, e.maxMs);
            }
            EXPECT_EQ(next, count + 1) << "every interval in exactly one entry";
            EXPECT_EQ(keptSent, sent);
            EXPECT_EQ(keptDropped, dropped);
            EXPECT_EQ(keptEmpty, empty);
            EXPECT_EQ(keptFrame, frame);
            EXPECT_EQ(keptOverrun, overrun);
            // Shorter runs never reach the outlier; the runs of 1000 and 5001 do.
            if (count >= 778)
            {
                EXPECT_DOUBLE_EQ(maxMs, 900.0) << "the slowest answer stays";
            }
        }
}
