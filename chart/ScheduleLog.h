#pragma once

#include <cstdint>
#include <string>

// The figures of a scheduled run (--rate), for an interval or the whole run, and the parts of an interval
// log line that hold them: written by the run, read back by the chart, defined here once. Times in ms;
// the latency and staleness figures are 0 where their count is 0.
struct ScheduleSummary
{
    double hz = 0;
    // Every slot either had a request or was missed: slots == requests + missed.
    uint64_t slots = 0;
    uint64_t requests = 0; // whose answers ended (received or dropped)
    uint64_t missed = 0;
    // The service time: from a request's write to its answer's last byte, received answers only.
    uint64_t serviceCount = 0;
    double serviceMedianMs = 0;
    double serviceP99Ms = 0;
    double serviceMaxMs = 0;
    // The latency from the slot: from when a request was due to the end of the whole answer that served
    // it; a missed slot or a dropped answer waits for the next whole answer.
    uint64_t latencyCount = 0;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    double latencyMaxMs = 0;
    // At each slot, the age of the newest whole answer (before the first, the time since the start).
    uint64_t stalenessCount = 0;
    double stalenessP99Ms = 0;
    double stalenessMaxMs = 0;
};

// The parts an interval log line gains, in its ", name value" form (chart/IntervalLog.h), which readers
// that do not know them pass over:
//   ", slots 20, missed 3, latency median 34.090 ms, latency p99 1204.332 ms, latency max 1250.002 ms,
//   staleness p99 1180.101 ms, staleness max 1215.870 ms"
// the latency and staleness parts only where they have values.
std::string scheduleIntervalParts(const ScheduleSummary& interval);

// Reads those parts back from a whole interval line: slots, missed, requests (their difference) and the
// times; the counts of values are not on the line: a group on the line has a count of 1, one left out 0
// and its times 0. False when the line has no "slots" part, a part of ours is malformed or more slots
// were missed than came.
bool parseScheduleIntervalParts(const std::string& line, ScheduleSummary& interval);
