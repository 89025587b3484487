#pragma once

#include "chart/ScheduleLog.h"

#include <cstdint>
#include <string>
#include <vector>

// One interval of a run as its log line holds it, written by the run as the interval ends and read back
// by the chart. The line, one log message:
//   interval 3: t 3.001 s, sent 29, received 28, dropped 1, min 33.905 ms, median 34.090 ms,
//   p99 36.001 ms, max 37.412 ms, empty reads 30, line errors 0, out of step 1, set aside 88 bytes
// (on one line; min to max only when an answer was received; "line errors not counted" where the driver
// keeps no counters). Further counters come as further ", name value" parts, which a reader that does
// not know them passes over.
struct IntervalLine
{
    uint32_t number = 0;
    double endSec = 0; // t: seconds since the run's start, monotonic clock
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
    double minMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    uint64_t emptyReads = 0;
    bool lineErrorsCounted = false;
    uint64_t lineErrors = 0; // all kinds together
    // Keeping in step: each part written only where it is not 0 ("out of step 2, set aside 88 bytes,
    // late answers 1, quiet empty reads 64").
    uint64_t outOfStep = 0;
    uint64_t discardedBytes = 0;
    uint64_t lateAnswers = 0;
    uint64_t quietEmptyReads = 0;
    // The port was gone for outageSec of the interval, in an outage that began at outageStartSec since the
    // run's start (", outage 0.617 s, outage start 1.383 s"; only where there was one).
    bool outage = false;
    double outageSec = 0;
    double outageStartSec = 0;
    // A run on a schedule (--rate): its slots, missed slots, latency and staleness in the interval
    // (scheduleIntervalParts, after the other parts; only where scheduled).
    bool scheduled = false;
    ScheduleSummary schedule;
};

// "interval ", the start of every such message.
extern const char* const intervalLinePrefix;

std::string intervalLineText(const IntervalLine& interval);

// False for a message that is not an interval line as intervalLineText writes it.
bool parseIntervalLine(const std::string& text, IntervalLine& interval);
