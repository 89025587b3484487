/*
 * Drives a RunTimeline by hand through calls such as answered, tick and finish, with real sleeps
 * standing for the time a device would take, and compares what it leaves in the run's record with
 * the events EventNotes heard. Sleeps can overrun on a busy machine, so many checks use lower
 * bounds, sums, or the record's own size instead of fixed counts. Tests that need other settings
 * change them before they construct the timeline.
 */
#include "app/run/RunTimeline.h"

#include "tests/app/run/RunParts.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
AnswerOutcome received()
{
    AnswerOutcome a;
    a.received = 4;
    return a;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(RunTimelineTest, AClassicRunHasNoIntervalsAndTellsNothingButItsLength)
{
    RunParts parts;
    RunTimeline timeline(parts.run);
    EXPECT_FALSE(timeline.isActive());
    timeline.answered(received(), nullptr);
    sleepMs(2);
    timeline.tick();
    timeline.finish();
    EXPECT_TRUE(parts.events.notes.empty());
    EXPECT_TRUE(parts.record.intervals.empty());
    // sleep_for waits at least the time asked, so 2 ms is a firm lower bound; an upper bound would
    // depend on the scheduler.
    EXPECT_GE(parts.record.elapsedSeconds, 0.002);
}

TEST(RunTimelineTest, EachIntervalIsToldAsItEndsAndTheIntervalsAddUpToTheAnswers)
{
    RunParts parts;
    parts.settings.intervalMs = 40;
    RunTimeline timeline(parts.run);
    int answers = 0;
    for (int i = 0; i < 3; ++i, ++answers)
        timeline.answered(received(), nullptr);
    sleepMs(50);
    // Nothing came for a while: the interval that is due ends at the next tick, without an answer.
    timeline.tick();
    ASSERT_FALSE(parts.record.intervals.empty());
    uint64_t sentSoFar = 0;
    // Summed over the intervals because a slow machine may end one between two of the answers; the
    // total is 3 however they are split.
    for (const IntervalRecord& i : parts.record.intervals)
        sentSoFar += i.sent;
    EXPECT_EQ(sentSoFar, 3u);
    EXPECT_EQ(parts.events.notes.back(), "interval " + std::to_string(parts.record.intervals.size()) +
                                             " sent " + std::to_string(parts.record.intervals.back().sent));
    timeline.answered(received(), nullptr);
    ++answers;
    timeline.finish();
    // The last one, shorter, at the end; however the scheduler ran, the intervals hold every answer once.
    ASSERT_GE(parts.record.intervals.size(), 2u);
    uint64_t sent = 0;
    for (const IntervalRecord& i : parts.record.intervals)
        sent += i.sent;
    EXPECT_EQ(sent, static_cast<uint64_t>(answers));
    EXPECT_EQ(parts.events.starting("interval").size(), parts.record.intervals.size());
    // Intervals are numbered from 1, so with none skipped or repeated the last number equals the
    // size: three intervals end with number 3.
    EXPECT_EQ(parts.record.intervals.back().number, parts.record.intervals.size());
}

TEST(RunTimelineTest, AnIntervalThatEndsWhileAnAnswerIsAwaitedIsToldOnceTheAnswerHasEnded)
{
    RunParts parts;
    parts.settings.intervalMs = 10;
    RunTimeline timeline(parts.run);
    timeline.holdIntervals();
    timeline.answered(received(), nullptr);
    sleepMs(15);
    timeline.tick(); // an empty read of the next answer: the interval ends, into the record
    ASSERT_EQ(parts.record.intervals.size(), 1u);
    EXPECT_TRUE(parts.events.starting("interval").empty());
    timeline.tellHeldIntervals();
    EXPECT_EQ(parts.events.starting("interval"), (std::vector<std::string>{"interval 1 sent 1"}));
    // Not held: told as it ends.
    sleepMs(15);
    timeline.tick();
    // The expected count comes from the record, so the check holds however many 10 ms intervals
    // the sleep covered.
    EXPECT_EQ(parts.events.starting("interval").size(), parts.record.intervals.size());
}

TEST(RunTimelineTest, AnOutageGoesIntoTheIntervalsItCovers)
{
    RunParts parts;
    // Far longer than the 30 ms outage, so the whole outage falls inside one interval, which
    // finish ends.
    parts.settings.intervalMs = 1000;
    RunTimeline timeline(parts.run);
    timeline.answered(received(), nullptr);
    timeline.portGone(RunClock::now());
    sleepMs(30);
    timeline.portBack();
    timeline.finish();
    ASSERT_EQ(parts.record.intervals.size(), 1u);
    const IntervalRecord& i = parts.record.intervals[0];
    EXPECT_TRUE(i.outage);
    EXPECT_GE(i.outageSec, 0.03);
    EXPECT_LE(i.outageSec, i.endSec);
}

TEST(RunTimelineTest, ProgressIsToldAFewTimesASecondAndTheTimeBoundHolds)
{
    RunParts parts;
    parts.settings.tellProgress = true;
    parts.settings.durationMs = 300;
    RunTimeline timeline(parts.run);
    EXPECT_TRUE(timeline.isActive());
    EXPECT_FALSE(timeline.timeIsUp());
    while (!timeline.timeIsUp())
    {
        timeline.tick();
        sleepMs(5);
    }
    const double elapsedMs = secondsBetween(parts.run.start, RunClock::now()) * 1000.0;
    EXPECT_GE(elapsedMs, 300.0);
    // The first at once, then at most one every 250 ms.
    const std::size_t told = parts.events.starting("progress").size();
    EXPECT_GE(told, 1u);
    // The bound is reckoned from the measured time, so it grows with a slow run: 300 ms gives 300
    // / 250 + 1 = 2.2, so at most 2 events, and 600 ms gives 3.4, so at most 3.
    EXPECT_LE(static_cast<double>(told), elapsedMs / 250.0 + 1.0);
}
} // namespace
