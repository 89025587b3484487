#pragma once

#include "app/run/IntervalRecord.h"
#include "chart/LatencyHistogram.h"

#include <chrono>
#include <cstdint>

// Cuts a run into intervals of a fixed length: the run hands it each answer as it ends, and asks after
// each whether the interval is over. Bounded: one histogram of answer times, reused for every interval.
class RunIntervals
{
public:
    using Clock = std::chrono::steady_clock;

    RunIntervals(Clock::time_point start, uint64_t intervalMs);

    // One request and what came of its answer: dropped, or received after answerUs (not timed: 0, and
    // kept out of the times).
    void answer(bool dropped, uint32_t emptyReads, bool timed, uint64_t answerUs);
    // Empty reads of no answer that ended (one the port's going away cut off): they happened in this
    // interval, as they are in the run's sum.
    void emptyReads(uint32_t count) { current.emptyReads += count; }
    // Whether the interval in progress has reached its end at now.
    bool due(Clock::time_point now) const { return now >= nominalEnd; }
    // When the interval in progress is due to end.
    Clock::time_point dueAt() const { return nominalEnd; }
    // Whether the interval in progress holds any request.
    bool anything() const { return current.sent != 0; }
    // Ends the interval in progress at now and starts the next: the record of the one that ended. The
    // next one's nominal end stays on the grid of whole intervals from the start.
    IntervalRecord end(Clock::time_point now);
    // Seconds since the start.
    double secondsAt(Clock::time_point now) const;

private:
    Clock::time_point start;
    Clock::duration length;
    Clock::time_point nominalEnd;
    IntervalRecord current;
    LatencyHistogram times;
};
