// The schedule's pieces on a real line: a small request loop of this test's own sends at 20 Hz to the
// simulated control unit, paced at 19200 baud on a pseudo-terminal, which stalls for 1 s after 3 s.
// The stall must show as missed slots and a latency of its order, while the service time stays near
// the wire time. Bounds with margin: the machine may be loaded.
#include "app/schedule/RequestSchedule.h"
#include "app/schedule/ScheduleFigures.h"
#include "app/schedule/ScheduleReport.h"
#include "serial/SerialPort.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

const double wireMs = 65 * 10 * 1000.0 / 19200; // "D" and 64 bytes at 19200 baud: 33.854 ms

struct LineRun
{
    ScheduleSummary run;
    uint64_t requests = 0;
    uint64_t dropped = 0;
    uint64_t slotsUsed = 0;
    uint64_t endUs = 0;
    bool portFailed = false;
};

// Requests at hz for runUs; an answer not whole within budgetUs of its request is given up.
LineRun runScheduled(SerialPort& port, double hz, uint64_t runUs, uint64_t budgetUs)
{
    const Clock::time_point origin = Clock::now();
    const auto now = [origin]
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count());
    };
    RequestSchedule schedule(hz, 0);
    ScheduleFigures figures(schedule);
    LineRun out;
    uint64_t lineFree = 0;
    char answer[64];
    for (;;)
    {
        const ScheduledRequest r = schedule.next(now(), lineFree);
        if (r.sendUs >= runUs)
            break;
        const uint64_t t = now();
        if (r.sendUs > t)
            std::this_thread::sleep_for(std::chrono::microseconds(r.sendUs - t));
        schedule.take(r);
        const uint64_t sent = now();
        if (port.write("D", 1) != 1)
        {
            out.portFailed = true;
            break;
        }
        figures.requestSent(r);
        ++out.requests;
        unsigned got = 0;
        uint64_t last = sent;
        while (got < sizeof answer && now() - sent < budgetUs)
        {
            const int n = port.read(answer + got, sizeof answer - got);
            if (n < 0)
            {
                out.portFailed = true;
                break;
            }
            if (n > 0)
            {
                got += static_cast<unsigned>(n);
                last = now();
            }
            else
                port.waitForInput(1, sizeof answer - got);
        }
        const bool whole = got == sizeof answer;
        const uint64_t end = whole ? last : now();
        out.dropped += whole ? 0 : 1;
        figures.answerEnded(end, whole, last - sent);
        lineFree = end;
        if (out.portFailed)
            break;
    }
    const uint64_t end = now();
    figures.finish(end, schedule.closeAt(end));
    out.run = figures.run();
    out.slotsUsed = schedule.slotsUsed();
    out.endUs = end;
    return out;
}
} // namespace

TEST(ScheduleLineTest, AStallingControlUnitMissesSlotsAndTheLatencyShowsTheStall)
{
    Simulator sim({"--baud", "19200", "--stall", "3:1"});
    ASSERT_FALSE(sim.device().empty());
    SerialPort port;
    ASSERT_EQ(port.open(sim.device().c_str(), nullptr), 0);
    // 5.5 s at 20 Hz: one stall, from 3 s to 4 s after the first request. The budget outlasts the stall,
    // so the one unheard request holds the line and the slots behind it are missed.
    const double stallMs = 1000;
    const uint64_t budgetUs = 1500000;
    const LineRun r = runScheduled(port, 20, 5500000, budgetUs);
    ASSERT_FALSE(r.portFailed);
    const ScheduleSummary& s = r.run;
    const std::string shown = scheduleResultText(s);
    // The figures in the test's report (--gtest_output), to compare runs.
    RecordProperty("figures", shown);

    // It adds up, whatever the scheduler did.
    EXPECT_EQ(s.slots, s.requests + s.missed) << shown;
    EXPECT_EQ(s.requests, r.requests) << shown;
    EXPECT_EQ(s.slots, r.slotsUsed) << shown;
    EXPECT_EQ(s.latencyCount, s.slots) << shown;
    EXPECT_EQ(s.stalenessCount, s.slots) << shown;
    EXPECT_EQ(s.serviceCount, r.requests - r.dropped) << shown;
    // Every slot that came by the end: the run's last answer may have ended after 5.5 s.
    const uint64_t slotsDue = r.endUs * 20 / 1000000 + 1;
    EXPECT_GE(slotsDue, 110u); // the slots from 0 to 5.45 s
    EXPECT_LE(s.slots, slotsDue) << shown;
    EXPECT_GE(s.slots + 1, slotsDue) << shown;

    // The stall: at least one request unheard, and the slots of at least most of the stall missed (no
    // more than the stall and the budget together hold).
    EXPECT_GE(r.dropped, 1u) << shown;
    EXPECT_GE(s.missed, static_cast<uint64_t>(0.7 * stallMs / 50)) << shown;
    EXPECT_LE(s.missed, static_cast<uint64_t>((stallMs + budgetUs / 1000.0) / 50) + 4) << shown;
    // Timed from their slots the answers show the stall; timed from their requests they do not.
    EXPECT_GE(s.latencyP99Ms, 0.75 * stallMs) << shown;
    EXPECT_GE(s.latencyMaxMs, budgetUs / 1000.0) << shown;
    EXPECT_GE(s.stalenessMaxMs, 0.75 * stallMs) << shown;
    EXPECT_GE(s.serviceMedianMs, 0.9 * wireMs) << shown;
    EXPECT_LE(s.serviceMedianMs, wireMs + 15) << shown;
    EXPECT_LE(s.serviceP99Ms, wireMs + 60) << shown;
    // Away from the stall the latency is the service time (the median slot had its answer at once).
    EXPECT_LE(s.latencyMedianMs, s.serviceMedianMs + 15) << shown;
    port.close();
    sim.stop();
}
