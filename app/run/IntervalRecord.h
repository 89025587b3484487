#pragma once

#include "chart/IntervalLog.h"
#include "serial/LineErrors.h"

// What one interval of a run gave: the run's record over time, the fields of its log line (IntervalLine:
// number, t, counts, answer times, keeping in step, outage) and beside them what the line leaves out.
// Each request and its answer belong to the interval in which the answer ended, so the intervals of a run
// add up to its totals.
struct IntervalRecord : IntervalLine
{
    double startSec = 0; // since the run's start, on the monotonic clock
    // The driver's receive errors that moved during the interval, by kind, where the driver counts them
    // (lineErrorsCounted); lineErrors holds their sum.
    LineErrorCounts lineErrorKinds;
    // How many of the run's intervals in a row this one stands for: 1 as an interval ends; more in a long
    // run's record, which joins neighbours to stay bounded (KeptIntervals).
    uint32_t joined = 1;
};
