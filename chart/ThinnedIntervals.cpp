#include "chart/ThinnedIntervals.h"

#include <algorithm>
#include <utility>

IntervalLine ThinnedIntervals::join(const IntervalLine& a, const IntervalLine& b)
{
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
        halved.push_back(points.back());
        pendingCount = merged;
    }
    points = std::move(halved);
    merged *= 2;
}
