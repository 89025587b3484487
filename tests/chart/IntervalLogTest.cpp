// The interval line as the run writes it and the chart reads it back, and the thinning of long runs.
#include "chart/IntervalLog.h"
#include "chart/ThinnedIntervals.h"

#include <gtest/gtest.h>

// One record has answers, line errors and the counts of keeping in step, the other heard nothing.
// Their text is compared to the letter, so a changed wording, order or number of decimals fails
// here.
TEST(IntervalLogTest, LinesReadBackAsWritten)
{
    IntervalLine timed;
    timed.number = 3;
    // The line keeps three decimals, so 3.0015 is written as 3.002 and comes back 0.0005 off. That
    // is why the check below allows 0.0006 instead of asking for the same value.
    timed.endSec = 3.0015;
    timed.sent = 29;
    timed.received = 28;
    timed.dropped = 1;
    timed.minMs = 33.905;
    timed.medianMs = 34.09;
    timed.p99Ms = 36.001;
    timed.maxMs = 37.412;
    timed.emptyReads = 30;
    timed.lineErrorsCounted = true;
    timed.lineErrors = 2;
    timed.outOfStep = 1;
    timed.discardedBytes = 88;
    timed.lateAnswers = 1;
    timed.quietEmptyReads = 64;
    EXPECT_EQ(intervalLineText(timed),
              "interval 3: t 3.002 s, sent 29, received 28, dropped 1, min 33.905 ms, "
              "median 34.090 ms, p99 36.001 ms, max 37.412 ms, empty reads 30, "
              "line errors 2, out of step 1, set aside 88 bytes, late answers 1, quiet empty reads 64");
    // No answer at all: the four times and the counts of keeping in step stay out of the line, and
    // uncounted line errors are said in words, not as 0. The 4 dropped still add up to the 4 sent.
    IntervalLine silent;
    silent.number = 1;
    silent.endSec = 1.25;
    silent.sent = 4;
    silent.dropped = 4;
    EXPECT_EQ(intervalLineText(silent),
              "interval 1: t 1.250 s, sent 4, received 0, dropped 4, empty reads 0, "
              "line errors not counted");
    // Each turn reads into a fresh record, so whatever the silent line leaves out must come back
    // as the record's own starting value to equal what was written.
    for (const IntervalLine& written : {timed, silent})
    {
        IntervalLine read;
        ASSERT_TRUE(parseIntervalLine(intervalLineText(written), read));
        EXPECT_EQ(read.number, written.number);
        EXPECT_NEAR(read.endSec, written.endSec, 0.0006);
        EXPECT_EQ(read.sent, written.sent);
        EXPECT_EQ(read.dropped, written.dropped);
        EXPECT_DOUBLE_EQ(read.medianMs, written.medianMs);
        EXPECT_EQ(read.lineErrorsCounted, written.lineErrorsCounted);
        EXPECT_EQ(read.lineErrors, written.lineErrors);
        EXPECT_EQ(read.outOfStep, written.outOfStep);
        EXPECT_EQ(read.discardedBytes, written.discardedBytes);
        EXPECT_EQ(read.lateAnswers, written.lateAnswers);
        EXPECT_EQ(read.quietEmptyReads, written.quietEmptyReads);
    }
    IntervalLine read;
    // A counter that a later version adds is passed over; what does not read, or does not add up, is refused.
    EXPECT_TRUE(
        parseIntervalLine("interval 2: t 2.000 s, sent 3, received 3, dropped 0, echoes heard 1", read));
    // Among the faults: 3 sent against 2 received and 0 dropped, letters in a number or count, no
    // time or one below zero, and a size in ms where bytes belong.
    for (const char* bad :
         {"interval 2: t 2.000 s, sent 3, received 2, dropped 0",
          "interval x: t 2.000 s, sent 0, received 0, dropped 0", "interval 2: sent 0, received 0, dropped 0",
          "interval 2: t -1.000 s, sent 0", "interval 2: t 2.000 s, sent 1x, received 1, dropped 0",
          "interval 2: t 2.000 s, sent 1, received 1, dropped 0, set aside 8 ms",
          "interval 2: t 2.000 s, sent 1, received 1, dropped 0, out of step x", "intervals are nice"})
        EXPECT_FALSE(parseIntervalLine(bad, read)) << bad;
}

// However many intervals come, the points stay within their bound; they keep every request and drop, the
// extremes, and the time they cover; and of a run on a schedule every slot and missed slot and the
// slowest latency, from the intervals that have one.
TEST(IntervalLogTest, ThinningKeepsTheSumsWithinTheBound)
{
    // Below the bound, exactly at it, the first count above it, and two far beyond: at 100000 a
    // point stands for more than 1500 intervals on average.
    for (const std::size_t count : {5u, 64u, 65u, 1000u, 100000u})
    {
        ThinnedIntervals thinned(64);
        uint64_t sent = 0, dropped = 0, slots = 0, missed = 0;
        double slowest = 0, latest = 0;
        for (std::size_t i = 1; i <= count; ++i)
        {
            IntervalLine line;
            line.number = static_cast<uint32_t>(i);
            line.endSec = static_cast<double>(i);
            line.sent = 30;
            line.dropped = i % 7 == 0 ? 3 : 0;
            line.received = line.sent - line.dropped;
            line.minMs = 33;
            line.medianMs = 34;
            line.p99Ms = 35;
            // The peak moves from interval to interval and reaches 130 at i = 100, so in the long
            // runs a merge that kept the last maximum, or averaged them, would miss it.
            line.maxMs = 30.0 + static_cast<double>(i % 101);
            sent += line.sent;
            dropped += line.dropped;
            slowest = std::max(slowest, line.maxMs);
            line.scheduled = true;
            line.schedule.missed = i % 7 == 0 ? 5 : 0;
            line.schedule.slots = line.sent + line.schedule.missed;
            // Every fifth interval's slots all wait for a later answer: no latency of its own.
            line.schedule.latencyCount = i % 5 == 0 ? 0 : 30;
            // Without a latency the median and the maximum are 0. A merge that let such a 0 weigh
            // in would pull a point's median below 34, which the check on the points would show.
            line.schedule.latencyMedianMs = line.schedule.latencyCount != 0 ? 34.0 : 0.0;
            line.schedule.latencyMaxMs =
                line.schedule.latencyCount != 0 ? 40.0 + static_cast<double>(i % 89) : 0.0;
            line.schedule.latencyP99Ms = line.schedule.latencyMaxMs;
            slots += line.schedule.slots;
            missed += line.schedule.missed;
            latest = std::max(latest, line.schedule.latencyMaxMs);
            thinned.add(line);
        }
        const std::vector<IntervalLine> points = thinned.points();
        EXPECT_LE(points.size(), 64u) << count;
        uint64_t pointSent = 0, pointDropped = 0, pointSlots = 0, pointMissed = 0;
        double pointSlowest = 0, pointLatest = 0;
        for (const IntervalLine& p : points)
        {
            EXPECT_TRUE(p.scheduled);
            pointSlots += p.schedule.slots;
            pointMissed += p.schedule.missed;
            pointLatest = std::max(pointLatest, p.schedule.latencyMaxMs);
            // A point made only of intervals without a latency has no median to compare; its 0
            // would not be 34.
            if (p.schedule.latencyCount != 0)
            {
                EXPECT_DOUBLE_EQ(p.schedule.latencyMedianMs, 34.0);
            }
            pointSent += p.sent;
            pointDropped += p.dropped;
            pointSlowest = std::max(pointSlowest, p.maxMs);
            EXPECT_DOUBLE_EQ(p.medianMs, 34.0);
        }
        EXPECT_EQ(pointSent, sent) << count;
        EXPECT_EQ(pointDropped, dropped) << count;
        EXPECT_EQ(pointSlowest, slowest) << count;
        EXPECT_EQ(pointSlots, slots) << count;
        EXPECT_EQ(pointMissed, missed) << count;
        EXPECT_EQ(pointLatest, latest) << count;
        EXPECT_EQ(points.back().endSec, static_cast<double>(count));
        // The first point keeps the number 1 and the last ends where the last interval ended, so
        // nothing at either end is lost, however much was merged between.
        EXPECT_EQ(points.front().number, 1u);
    }
}
