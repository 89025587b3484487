// A logger's view of a line on a fake clock: requests on a schedule against a simulated line whose
// answers take their wire time, and which stalls (it hears no request) for a while. The figures must add
// up whatever happens: every slot had a request or was missed, and every slot counts once in the latency
// and in the staleness.
#include "app/schedule/RequestSchedule.h"
#include "app/schedule/ScheduleFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// 1 + 64 bytes at 19200 baud, 10 bits a byte.
const uint64_t wireUs = 33854;

struct FakeLine
{
    double hz = 20;
    uint64_t runUs = 10000000;
    uint64_t answerUs = wireUs;
    // A request that reaches the device within [stallFromUs, stallToUs) gets no answer, and is given up
    // budgetUs after it went out.
    uint64_t stallFromUs = 0;
    uint64_t stallToUs = 0;
    uint64_t budgetUs = 0;
    // The loop is this late after each answer before it asks for the next request (its own work).
    uint64_t loopUs = 0;
};

struct FakeRun
{
    ScheduleSummary run;
    std::vector<ScheduleSummary> intervals;
    uint64_t requests = 0; // as the loop counted them
    uint64_t dropped = 0;
    uint64_t slotsUsed = 0;
    uint64_t endUs = 0;
};

// The request loop of a run at a fixed rate, on a fake clock, with an interval every second.
FakeRun runOn(const FakeLine& line)
{
    RequestSchedule schedule(line.hz, 0);
    ScheduleFigures figures(schedule);
    FakeRun out;
    uint64_t now = 0, lineFree = 0, nextInterval = 1000000;
    const auto intervalsUpTo = [&](uint64_t t)
    {
        for (; nextInterval <= t; nextInterval += 1000000)
            out.intervals.push_back(figures.endInterval());
    };
    for (;;)
    {
        const ScheduledRequest r = schedule.next(now, lineFree);
        if (r.sendUs >= line.runUs)
            break;
        intervalsUpTo(r.sendUs);
        now = r.sendUs;
        schedule.take(r);
        figures.requestSent(r);
        ++out.requests;
        const bool heard = !(now >= line.stallFromUs && now < line.stallToUs);
        const uint64_t end = now + (heard ? line.answerUs : line.budgetUs);
        out.dropped += heard ? 0 : 1;
        intervalsUpTo(end);
        figures.answerEnded(end, heard, end - now);
        lineFree = end;
        now = end + line.loopUs;
    }
    intervalsUpTo(now);
    figures.finish(now, schedule.closeAt(now));
    out.intervals.push_back(figures.endInterval());
    out.run = figures.run();
    out.slotsUsed = schedule.slotsUsed();
    out.endUs = now;
    return out;
}

// What must hold of any run: the slots add up, in the run and in each interval, and every slot is in
// the latency and staleness figures once.
void expectItAddsUp(const FakeRun& r, const std::string& what)
{
    EXPECT_EQ(r.run.slots, r.run.requests + r.run.missed) << what;
    EXPECT_EQ(r.run.requests, r.requests) << what;
    EXPECT_EQ(r.run.slots, r.slotsUsed) << what;
    EXPECT_EQ(r.run.latencyCount, r.run.slots) << what;
    EXPECT_EQ(r.run.stalenessCount, r.run.slots) << what;
    EXPECT_EQ(r.run.serviceCount, r.requests - r.dropped) << what;
    uint64_t slots = 0, requests = 0, missed = 0, latency = 0, staleness = 0;
    for (const ScheduleSummary& i : r.intervals)
    {
        EXPECT_EQ(i.slots, i.requests + i.missed) << what;
        slots += i.slots;
        requests += i.requests;
        missed += i.missed;
        latency += i.latencyCount;
        staleness += i.stalenessCount;
    }
    EXPECT_EQ(slots, r.run.slots) << what;
    EXPECT_EQ(requests, r.run.requests) << what;
    EXPECT_EQ(missed, r.run.missed) << what;
    EXPECT_EQ(latency, r.run.latencyCount) << what;
    EXPECT_EQ(staleness, r.run.stalenessCount) << what;
    // Every slot that came during the run is there: the last one came by its end.
    const double slotsDue = std::floor(static_cast<double>(r.endUs) * r.run.hz / 1e6) + 1;
    EXPECT_LE(static_cast<double>(r.run.slots), slotsDue) << what;
    EXPECT_GE(static_cast<double>(r.run.slots), slotsDue - 1) << what;
}
} // namespace

TEST(ScheduleFiguresTest, ACleanLineMissesNoSlotAndTheLatencyIsTheServiceTime)
{
    struct
    {
        double hz;
        uint64_t loopUs;
    } cases[] = {{20, 0}, {20, 300}, {12.5, 0}, {12.5, 1500}, {29.5, 0}};
    for (const auto& c : cases)
    {
        FakeLine line;
        line.hz = c.hz;
        line.loopUs = c.loopUs;
        const FakeRun r = runOn(line);
        const std::string what = std::to_string(c.hz) + " Hz, loop " + std::to_string(c.loopUs) + " us";
        expectItAddsUp(r, what);
        EXPECT_EQ(r.run.missed, 0u) << what;
        EXPECT_NEAR(static_cast<double>(r.run.slots), 10 * c.hz, 1) << what;
        EXPECT_NEAR(r.run.serviceP99Ms, wireUs / 1000.0, 0.05) << what;
        EXPECT_NEAR(r.run.latencyMedianMs, r.run.serviceMedianMs, 0.05) << what;
        EXPECT_NEAR(r.run.latencyP99Ms, r.run.serviceP99Ms, 0.05) << what;
        EXPECT_NEAR(r.run.latencyMaxMs, r.run.serviceMaxMs, 0.05) << what;
        // At each slot the newest answer is the one of the slot before: a period less its wire time.
        EXPECT_NEAR(r.run.stalenessMaxMs, 1000.0 / c.hz - wireUs / 1000.0, 0.05) << what;
        for (const ScheduleSummary& i : r.intervals)
            EXPECT_EQ(i.missed, 0u) << what;
    }
}

TEST(ScheduleFiguresTest, AStallMissesItsSlotsAndTheLatencyShowsIt)
{
    // A 2 s stall at 20 Hz from 3 s on: 40 slots without a whole answer, whatever the budget does with
    // them. With a budget longer than the stall the one unheard request holds the line and its slots are
    // missed; with a short one each slot has a request that is dropped. Either way the latency from the
    // slot reaches the stall's length, while the service time stays the wire time.
    struct
    {
        const char* what;
        uint64_t budgetUs;
        uint64_t minMissed, maxMissed;
        uint64_t minDropped, maxDropped;
    } cases[] = {
        {"budget as long as the stall", 2000000, 39, 39, 1, 1},
        {"budget longer than the stall", 2400000, 39, 48, 1, 1},
        {"budget shorter than a slot", 40000, 0, 0, 40, 40},
        {"budget of a slot and a half", 75000, 10, 20, 20, 30},
    };
    for (const auto& c : cases)
    {
        FakeLine line;
        line.stallFromUs = 3000000;
        line.stallToUs = 5000000;
        line.budgetUs = c.budgetUs;
        const FakeRun r = runOn(line);
        expectItAddsUp(r, c.what);
        EXPECT_GE(r.run.missed, c.minMissed) << c.what;
        EXPECT_LE(r.run.missed, c.maxMissed) << c.what;
        EXPECT_GE(r.dropped, c.minDropped) << c.what;
        EXPECT_LE(r.dropped, c.maxDropped) << c.what;
        EXPECT_GT(r.run.latencyP99Ms, 1000) << c.what;
        // The slot the stall began at waited for the first answer after it.
        EXPECT_GE(r.run.latencyMaxMs, 2000) << c.what;
        EXPECT_NEAR(r.run.serviceP99Ms, wireUs / 1000.0, 0.05) << c.what;
        EXPECT_NEAR(r.run.serviceMaxMs, wireUs / 1000.0, 0.05) << c.what;
        // The newest answer was as old as the stall at its last slot.
        EXPECT_GE(r.run.stalenessMaxMs, 1900) << c.what;
        EXPECT_GT(r.run.stalenessP99Ms, 1000) << c.what;
        // A dropped answer counts as at least the time it was waited for.
        EXPECT_GE(r.run.latencyMaxMs, c.budgetUs / 1000.0) << c.what;
        // Only the intervals of the stall (3 s to 5 s, the answers after it in the one ending at 6 s) see it.
        for (std::size_t k = 0; k < r.intervals.size(); ++k)
        {
            if (k < 3 || k > 5)
            {
                EXPECT_LT(r.intervals[k].latencyMaxMs, 40) << c.what << ", interval " << k;
            }
        }
    }
}

TEST(ScheduleFiguresTest, ARateTooHighForTheLineMissesSlotsAndStillAddsUp)
{
    // 50 Hz with answers of 33.854 ms: every answer overruns a slot.
    FakeLine line;
    line.hz = 50;
    const FakeRun r = runOn(line);
    expectItAddsUp(r, "50 Hz");
    EXPECT_GT(r.run.missed, 150u);
    // The line carries at most one request per wire time.
    EXPECT_LE(static_cast<double>(r.run.requests), 10e6 / wireUs + 1);
    EXPECT_GE(static_cast<double>(r.run.requests), 10e6 / wireUs - 1);
    // A request that waited for the line is timed from its slot: later than its own answer time, but
    // never by more than a slot and a wire time.
    EXPECT_GT(r.run.latencyMedianMs, r.run.serviceMedianMs);
    EXPECT_LE(r.run.latencyMaxMs, 20 + 2 * wireUs / 1000.0 + 0.05);
    // Each slot came while an answer was arriving: the newest whole one at its time is the one before,
    // up to a wire time old.
    EXPECT_GT(r.run.stalenessMaxMs, 20);
    EXPECT_LT(r.run.stalenessMaxMs, wireUs / 1000.0);
    EXPECT_GT(r.run.stalenessP99Ms, 20);
}

TEST(ScheduleFiguresTest, AnUnansweredRequestAtTheEndStillCounts)
{
    // The run is stopped while a request waits for its answer: it is a request of the run, and its slot
    // has the latency so far.
    RequestSchedule schedule(20, 0);
    ScheduleFigures figures(schedule);
    ScheduledRequest r = schedule.next(0, 0);
    schedule.take(r);
    figures.requestSent(r);
    figures.answerEnded(wireUs, true, wireUs);
    r = schedule.next(wireUs, wireUs);
    schedule.take(r);
    figures.requestSent(r);
    figures.finish(900000, schedule.closeAt(900000));
    const ScheduleSummary s = figures.run();
    EXPECT_EQ(s.requests, 2u);
    EXPECT_EQ(s.missed, 17u); // the slots from 100 ms to 900 ms
    EXPECT_EQ(s.slots, 19u);
    EXPECT_EQ(s.latencyCount, 19u);
    EXPECT_EQ(s.stalenessCount, 19u);
    EXPECT_NEAR(s.latencyMaxMs, 850, 1); // slot 1, due at 50 ms
    // Nothing counts after the end.
    figures.answerEnded(950000, true, 10);
    figures.finish(990000, schedule.closeAt(990000));
    EXPECT_EQ(figures.run().slots, 19u);
    EXPECT_EQ(figures.run().serviceCount, 1u);
}

TEST(ScheduleFiguresTest, ALongOutageStaysCheapAndPrecise)
{
    // A port gone for a day at 10000 Hz: 864 million missed slots go in by the histograms' buckets, and
    // the figures keep their three significant digits.
    RequestSchedule schedule(10000, 0);
    ScheduleFigures figures(schedule);
    ScheduledRequest r = schedule.next(0, 0);
    schedule.take(r);
    figures.requestSent(r);
    figures.answerEnded(50, true, 50);
    const uint64_t dayUs = 86400ull * 1000000;
    r = schedule.next(dayUs, 50);
    schedule.take(r);
    figures.requestSent(r);
    figures.answerEnded(dayUs + 50, true, 50);
    figures.finish(dayUs + 50, schedule.closeAt(dayUs + 50));
    const ScheduleSummary s = figures.run();
    EXPECT_EQ(s.missed, 864000000u - 1);
    EXPECT_EQ(s.slots, 864000000u + 1);
    EXPECT_EQ(s.latencyCount, s.slots);
    EXPECT_EQ(s.stalenessCount, s.slots);
    // The latencies spread evenly from a day down to 0: the median half a day, the p99 1 % short of a day.
    EXPECT_NEAR(s.latencyMedianMs, 43200e3, 43200e3 * 0.001);
    EXPECT_NEAR(s.latencyP99Ms, 86400e3 * 0.99, 86400e3 * 0.001);
    EXPECT_NEAR(s.stalenessMaxMs, 86400e3, 86400e3 * 0.001);
}
