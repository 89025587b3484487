#include "app/export/RunMetrics.h"

#include "app/run/IntervalRecord.h"

#include <utility>

RunMetrics::RunMetrics(std::string port, std::string adapter, std::string label, double wireLimitPerSec,
                       bool scheduled)
    : wireLimitPerSec(wireLimitPerSec)
{
    sums.scheduled = scheduled;
    sums.port = std::move(port);
    sums.adapter = std::move(adapter);
    sums.label = std::move(label);
    // Counted until an interval says the driver keeps no counters.
    sums.lineErrorsCounted = true;
}

void RunMetrics::answerTimed(uint64_t us)
{
    times.add(us);
}

void RunMetrics::slotsTimed(const LatencyHistogram& runLatency)
{
    // At the cost of the buckets in use: a copy would move the whole fixed-size table each interval.
    latency.clear();
    latency.merge(runLatency);
}

void RunMetrics::intervalEnded(const IntervalRecord& i)
{
    sums.requests += i.sent;
    sums.answers += i.received;
    sums.dropped += i.dropped;
    sums.outOfStep += i.outOfStep;
    lineErrorsSeen = true;
    sums.lineErrorsCounted = sums.lineErrorsCounted && i.lineErrorsCounted;
    sums.lineErrors.frame += i.lineErrorKinds.frame;
    sums.lineErrors.overrun += i.lineErrorKinds.overrun;
    sums.lineErrors.parity += i.lineErrorKinds.parity;
    sums.lineErrors.brk += i.lineErrorKinds.brk;
    sums.lineErrors.bufferOverrun += i.lineErrorKinds.bufferOverrun;
    // An outage that goes on over several intervals has the same start in each.
    if (i.outage && i.outageStartSec != lastOutageStart)
    {
        ++sums.outages;
        lastOutageStart = i.outageStartSec;
    }
    if (i.outage)
        sums.outageSec += i.outageSec;
    const double length = i.endSec - i.startSec;
    sums.interval = length > 0;
    sums.intervalAnswersPerSec = length > 0 ? static_cast<double>(i.received) / length : 0.0;
    sums.intervalShare = wireLimitPerSec > 0 ? sums.intervalAnswersPerSec / wireLimitPerSec : 0.0;
    // As the run's own share: it means nothing on a port faster than the wire.
    sums.intervalShareApplies = wireLimitPerSec > 0 && sums.intervalShare <= 1.0;
    scheduleOf(i);
}

void RunMetrics::scheduleOf(const IntervalRecord& i)
{
    if (!sums.scheduled)
        return;
    sums.slots += i.scheduled ? i.schedule.slots : 0;
    sums.missedSlots += i.scheduled ? i.schedule.missed : 0;
    sums.intervalStaleness = i.scheduled && i.schedule.stalenessCount != 0;
    sums.intervalStalenessMaxSec = sums.intervalStaleness ? i.schedule.stalenessMaxMs / 1000.0 : 0.0;
}

void RunMetrics::portGone()
{
    sums.up = false;
}

void RunMetrics::portBack()
{
    sums.up = true;
}

MetricsFigures RunMetrics::figures() const
{
    MetricsFigures f = sums;
    // Before the first interval nothing says whether the driver counts: no line error series yet.
    f.lineErrorsCounted = lineErrorsSeen && sums.lineErrorsCounted;
    f.answerTimes = &times;
    f.latency = &latency;
    return f;
}
