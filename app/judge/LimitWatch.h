#pragma once

#include "app/judge/Limits.h"
#include "app/judge/RunFigures.h"
#include "app/judge/Verdict.h"
#include "chart/LatencyHistogram.h"

#include <cstdint>
#include <vector>

struct IntervalRecord;

// What one interval adds to the figures a run is judged by.
struct IntervalFigures
{
    double endSec = 0; // since the run's start
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
    double maxMs = 0; // where received is not 0
    // The port was gone for outageSec of the interval, in an outage that began at outageStartSec.
    bool outage = false;
    double outageSec = 0;
    double outageStartSec = 0;
    bool lineErrorsCounted = false;
    uint64_t lineErrors = 0;
    uint64_t outOfStep = 0;
};

IntervalFigures figuresOf(const IntervalRecord& interval);

// Finds when a run went wrong: after each interval it judges the limits by what the run measured so far
// (the sums of the intervals, the answer times given one by one), and keeps, per limit, the end of the
// first interval by which it was broken. Bounded whatever the run's length.
class LimitWatch
{
public:
    // wireLimitPerSec: the most answers per second the line allows (0: none), for the share.
    LimitWatch(const Limits& limits, double wireLimitPerSec);

    // Every timed answer, before the interval it belongs to ends; p99 is judged from these.
    void answerTimed(uint64_t us);
    void intervalEnded(const IntervalFigures& interval);

    // The run's figures so far.
    const RunFigures& figures() const { return sums; }
    // The end of the first interval by which a limit that verdict says is broken was already broken;
    // -1 when none (a passing verdict, or no interval yet). Set it as verdict.firstBrokenAtSec.
    double firstBrokenAt(const Verdict& verdict) const;

private:
    Limits limits;
    double wireLimitPerSec;
    RunFigures sums;
    LatencyHistogram times;
    double lastOutageStart = -1;
    // Per limit in the order given, then the implicit rule: the first interval's end by which it was
    // broken, -1 for not yet.
    std::vector<double> firstBroken;
    double implicitBroken = -1;
};
