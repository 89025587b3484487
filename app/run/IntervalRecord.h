#pragma once

#include "serial/LineErrors.h"

#include <cstdint>

// What one interval of a run gave: the run's record over time. Each request and its answer belong to the
// interval in which the answer ended, so the intervals of a run add up to its totals.
struct IntervalRecord
{
    uint32_t number = 0; // from 1
    double startSec = 0; // since the run's start, on the monotonic clock
    double endSec = 0;   // t: when the interval ended (at the end of an answer, so about the nominal end)
    uint64_t sent = 0;   // requests sent
    uint64_t received = 0;
    uint64_t dropped = 0;
    uint64_t emptyReads = 0;
    // The received answers' times, ms (LatencyHistogram's rules); all 0 when none was received.
    double minMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    // The driver's receive errors that moved during the interval, where the driver counts them.
    bool lineErrorsCounted = false;
    LineErrorCounts lineErrors;
    // Keeping in step (StepCounts) during the interval: requests out of step, bytes set aside, dropped
    // answers that came whole later, and the empty reads of the waits for quiet.
    uint64_t outOfStep = 0;
    uint64_t discardedBytes = 0;
    uint64_t lateAnswers = 0;
    uint64_t quietEmptyReads = 0;
    // The port was gone (reopen) for outageSec of the interval; outageStartSec is when the first outage
    // that covers part of the interval began, since the run's start (maybe in an earlier interval).
    bool outage = false;
    double outageSec = 0;
    double outageStartSec = 0;
};
