/*
 * Collects answers into the interval in progress and, when told to end it, hands out its record
 * and starts the next where it stopped.
 */
#include "app/run/RunIntervals.h"

// length must stay declared before nominalEnd, which is computed from it. With an interval of 0
// end() would loop for ever, so RunTimeline checks intervalMs before calling it.
RunIntervals::RunIntervals(Clock::time_point start, uint64_t intervalMs)
    : start(start), length(std::chrono::milliseconds(intervalMs)), nominalEnd(start + length)
{
    current.number = 1;
}

void RunIntervals::answer(bool dropped, uint32_t emptyReads, bool timed, uint64_t answerUs)
{
    ++current.sent;
    if (dropped)
        ++current.dropped;
    else
        ++current.received;
    current.emptyReads += emptyReads;
    if (!dropped && timed)
        times.add(answerUs);
}

double RunIntervals::secondsAt(Clock::time_point now) const
{
    // In whole microseconds, as the run's length is measured (RunRecord::elapsedSeconds).
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count()) /
           1e6;
}

IntervalRecord RunIntervals::end(Clock::time_point now)
{
    IntervalRecord ended = current;
    ended.endSec = secondsAt(now);
    // Without timed answers the four figures keep their defaults.
    if (times.count() != 0)
    {
        ended.minMs = static_cast<double>(times.minUs()) / 1000.0;
        ended.medianMs = times.medianUs() / 1000.0;
        ended.p99Ms = static_cast<double>(times.percentileUs(99)) / 1000.0;
        ended.maxMs = static_cast<double>(times.maxUs()) / 1000.0;
    }
    times.clear();
    current = IntervalRecord();
    current.number = ended.number + 1;
    // Intervals meet without a gap even when one ends late: at 1000 ms, one ended at 3.2 s starts
    // the next there, due at 4 s.
    current.startSec = ended.endSec;
    // A stall longer than an interval does not leave a trail of intervals due at once.
    while (nominalEnd <= now)
        nominalEnd += length;
    return ended;
}
