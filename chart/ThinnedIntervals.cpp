/*
 * Shortens a run's intervals to a bounded list of points by merging neighbours. addTo collects
 * intervals into the last point; when that point is whole and the list has reached maxPoints, the
 * points are merged in pairs and merged doubles. merged and pendingCount describe the list being
 * filled, so one object has to serve one list, fed in time order. join does each merge and leaves
 * the schedule figures to joinSchedule.
 */
#include "chart/ThinnedIntervals.h"

#include <algorithm>
#include <utility>

namespace
{
// Two intervals' schedule figures as one: counts added, the extremes and the 99th percentiles the larger,
// the latency's median weighted by the slots.
ScheduleSummary joinSchedule(const ScheduleSummary& a, const ScheduleSummary& b)
{
    ScheduleSummary j = b;
    j.hz = a.hz != 0 ? a.hz : b.hz;
    j.slots = a.slots + b.slots;
    j.requests = a.requests + b.requests;
    j.missed = a.missed + b.missed;
    j.latencyCount = a.latencyCount + b.latencyCount;
    j.stalenessCount = a.stalenessCount + b.stalenessCount;
    // With latencies on one side only, that side's figures are taken as they are, so an empty side
    // can't drag the median. b needs no branch of its own, since j began as its copy.
    if (a.latencyCount != 0 && b.latencyCount != 0)
    {
        const double slots = static_cast<double>(a.slots + b.slots);
        j.latencyMedianMs = slots > 0 ? (a.latencyMedianMs * static_cast<double>(a.slots) +
                                         b.latencyMedianMs * static_cast<double>(b.slots)) /
                                            slots
                                      : std::max(a.latencyMedianMs, b.latencyMedianMs);
        j.latencyP99Ms = std::max(a.latencyP99Ms, b.latencyP99Ms);
        j.latencyMaxMs = std::max(a.latencyMaxMs, b.latencyMaxMs);
    }
    else if (a.latencyCount != 0)
    {
        j.latencyMedianMs = a.latencyMedianMs;
        j.latencyP99Ms = a.latencyP99Ms;
        j.latencyMaxMs = a.latencyMaxMs;
    }
    if (a.stalenessCount != 0)
    {
        j.stalenessP99Ms = std::max(a.stalenessP99Ms, b.stalenessCount != 0 ? b.stalenessP99Ms : 0.0);
        j.stalenessMaxMs = std::max(a.stalenessMaxMs, b.stalenessCount != 0 ? b.stalenessMaxMs : 0.0);
    }
    return j;
}
} // namespace

IntervalLine ThinnedIntervals::join(const IntervalLine& a, const IntervalLine& b)
{
    // a has to be the earlier one: fields not set below, such as endSec, come from the later b,
    // while the number stays a's.
    IntervalLine j = b;
    j.number = a.number;
    j.sent = a.sent + b.sent;
    j.received = a.received + b.received;
    j.dropped = a.dropped + b.dropped;
    j.emptyReads = a.emptyReads + b.emptyReads;
    j.lineErrors = a.lineErrors + b.lineErrors;
    j.lineErrorsCounted = a.lineErrorsCounted || b.lineErrorsCounted;
    j.outOfStep = a.outOfStep + b.outOfStep;
    j.discardedBytes = a.discardedBytes + b.discardedBytes;
    j.lateAnswers = a.lateAnswers + b.lateAnswers;
    j.quietEmptyReads = a.quietEmptyReads + b.quietEmptyReads;
    j.outage = a.outage || b.outage;
    j.outageSec = a.outageSec + b.outageSec;
    j.outageStartSec = a.outage ? a.outageStartSec : b.outageStartSec;
    j.scheduled = a.scheduled || b.scheduled;
    j.schedule = joinSchedule(a.schedule, b.schedule);
    if (a.received == 0 || b.received == 0)
    {
        const IntervalLine& timed = a.received != 0 ? a : b;
        j.minMs = timed.minMs;
        j.medianMs = timed.medianMs;
        j.p99Ms = timed.p99Ms;
        j.maxMs = timed.maxMs;
        return j;
    }
    j.minMs = std::min(a.minMs, b.minMs);
    j.maxMs = std::max(a.maxMs, b.maxMs);
    j.p99Ms = std::max(a.p99Ms, b.p99Ms);
    // Approximate, since the single answer times are gone: 100 answers at 4 ms and 300 at 8 ms
    // give 7 ms. Both counts are above 0 here, so the divisor is too.
    j.medianMs =
        (a.medianMs * static_cast<double>(a.received) + b.medianMs * static_cast<double>(b.received)) /
        static_cast<double>(j.received);
    return j;
}

void ThinnedIntervals::addTo(std::vector<IntervalLine>& points, const IntervalLine& interval)
{
    if (pendingCount == 0)
        points.push_back(interval);
    else
        points.back() = join(points.back(), interval);
    if (++pendingCount < merged)
        return;
    pendingCount = 0;
    if (points.size() < maxPoints)
        return;
    // Full: every two points become one, and each point from now on takes twice as many intervals; an
    // odd last point goes on collecting.
    std::vector<IntervalLine> halved;
    for (std::size_t k = 0; k + 1 < points.size(); k += 2)
        halved.push_back(join(points[k], points[k + 1]));
    if (points.size() % 2 == 1)
    {
        // With maxPoints 5 and merged 1, five points become two pairs and this leftover. It holds
        // 1 interval, so pendingCount takes merged before the doubling below, and the next
        // interval completes the point at 2.
        halved.push_back(points.back());
        pendingCount = merged;
    }
    points = std::move(halved);
    merged *= 2;
}
