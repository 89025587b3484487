/*
 * Adds up the intervals of a run and judges the limits again after each one, to date the first
 * break of every limit. Answer times go into a histogram one by one and must be in before their
 * interval ends, since the percentile is read at that moment. The sums are cumulative, so a limit
 * can be broken early and hold again later; firstBrokenAt therefore counts only the limits that
 * the verdict handed to it says are broken.
 */
#include "app/judge/LimitWatch.h"

#include "app/run/IntervalRecord.h"

#include <algorithm>

IntervalFigures figuresOf(const IntervalRecord& i)
{
    IntervalFigures f;
    f.endSec = i.endSec;
    f.sent = i.sent;
    f.received = i.received;
    f.dropped = i.dropped;
    f.maxMs = i.maxMs;
    f.outage = i.outage;
    f.outageSec = i.outageSec;
    f.outageStartSec = i.outageStartSec;
    f.lineErrorsCounted = i.lineErrorsCounted;
    f.lineErrors = i.lineErrors;
    f.outOfStep = i.outOfStep;
    return f;
}

LimitWatch::LimitWatch(const Limits& limits, double wireLimitPerSec)
    : limits(limits), wireLimitPerSec(wireLimitPerSec), firstBroken(limits.size(), -1.0)
{
    // Counted until an interval says the driver keeps no counters.
    sums.lineErrorsCounted = true;
}

void LimitWatch::answerTimed(uint64_t us)
{
    times.add(us);
}

void LimitWatch::intervalEnded(const IntervalFigures& i)
{
    sums.sent += i.sent;
    sums.received += i.received;
    sums.dropped += i.dropped;
    if (i.received != 0)
        sums.maxMs = std::max(sums.maxMs, i.maxMs);
    // An outage that goes on over several intervals has the same start in each.
    if (i.outage && i.outageStartSec != lastOutageStart)
    {
        ++sums.outages;
        lastOutageStart = i.outageStartSec;
    }
    // Each interval brings its own part of an outage: a port gone from 8 s to 13 s, with intervals
    // ending at 10 s and 15 s, adds 2 + 3 = 5 s but counts as one outage.
    if (i.outage)
        sums.outageSec += i.outageSec;
    sums.lineErrorsCounted = sums.lineErrorsCounted && i.lineErrorsCounted;
    sums.lineErrors += i.lineErrors;
    sums.outOfStep += i.outOfStep;
    sums.timedAnswers = times.count();
    sums.p99Ms = static_cast<double>(times.percentileUs(99.0)) / 1000.0;
    if (times.count() != 0)
        sums.maxMs = std::max(sums.maxMs, static_cast<double>(times.maxUs()) / 1000.0);
    sums.answersPerSec = i.endSec > 0 ? static_cast<double>(sums.received) / i.endSec : 0.0;
    sums.ofWireLimit = wireLimitPerSec > 0 ? sums.answersPerSec / wireLimitPerSec : 0.0;
    // As the run's own figures: the share means nothing on a port faster than the wire.
    sums.shareApplies = wireLimitPerSec > 0 && sums.ofWireLimit <= 1.0;

    const Verdict now = judgeRun(limits, sums);
    for (const LimitOutcome& o : now.outcomes)
    {
        if (o.held)
            continue;
        // The implicit outcome has no entry in limits, so its time is kept apart.
        if (o.implicit)
        {
            if (implicitBroken < 0)
                implicitBroken = i.endSec;
            continue;
        }
        // The name is enough to find the limit, because Limits::add refuses a name given twice.
        for (std::size_t k = 0; k < limits.size(); ++k)
            if (limits.list()[k].name == o.limit.name && firstBroken[k] < 0)
                firstBroken[k] = i.endSec;
    }
}

double LimitWatch::firstBrokenAt(const Verdict& verdict) const
{
    double first = -1;
    const auto take = [&first](double t)
    {
        // Keeps the earliest time and passes over -1: from -1, 20 and 10 it ends with 10.
        if (t >= 0 && (first < 0 || t < first))
            first = t;
    };
    for (const LimitOutcome& o : verdict.outcomes)
    {
        if (o.held)
            continue;
        if (o.implicit)
            take(implicitBroken);
        else
            for (std::size_t k = 0; k < limits.size(); ++k)
                if (limits.list()[k].name == o.limit.name)
                    take(firstBroken[k]);
    }
    return first;
}
