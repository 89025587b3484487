#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunEvents.h"
#include "app/run/RunIntervals.h"

#include <vector>

class AnswerClock;
class RequestPacing;
struct RunContext;

// The run over time: its time bound, its intervals as they end (with the driver's line errors of each),
// each told to the listeners (intervalEnded) and kept in the record, and its progress a few times a
// second; and the run's one measure of its length, from its start to finish, which the rate, the
// intervals and the outages share. The intervals and the progress are inert for a run with neither (the
// classic dialogue). It formats and writes nothing: the listeners do, once the interval is handed on.
class RunTimeline
{
public:
    explicit RunTimeline(RunContext& run);

    // Each interval that ends gets the pacing's figures of it (a schedule's slots); none by default.
    void intervalsFrom(RequestPacing& pacing) { this->pacing = &pacing; }

    // Whether the run's time bound has passed: no further request starts.
    bool timeIsUp() const;
    bool isActive() const { return active; }

    // An answer ended; clock: its time, null when it was not timed.
    void answered(const AnswerOutcome& answer, const AnswerClock* clock);
    // An answer the port's going away cut off: no request of an interval, but its empty reads are.
    void cutOff(const AnswerOutcome& answer);
    // The time goes on without answers (the port is gone, an answer or the line's silence is awaited):
    // the intervals that are due end, and the progress is told.
    void tick();
    // The same during the wait after a request, which reads nothing: what ends is told at once.
    void tickWhileWaiting();
    // The port went away at began (an outage's start): from now each interval has its share of the time.
    void portGone(RunClock::time_point began);
    // The port is back: the interval in progress keeps the outage's last share, and the driver's counters
    // of the device that came back (which count from 0) are the next interval's base.
    void portBack();
    // While a request and its answer are under way the intervals that end go into the record at once, and
    // are told to the listeners (which write them out) only once the answer has ended: no output's work
    // falls into the wait for an answer's bytes. An interval waits at most one answer.
    void holdIntervals() { holding = true; }
    void tellHeldIntervals();
    // The run's length into the record, in microseconds (at least one, so that a rate is never a division
    // by 0), and the last interval, shorter, when anything happened in it.
    void finish();

private:
    bool intervalsOn() const;
    void endInterval(RunClock::time_point now);
    void stepCountsInto(IntervalRecord& ended);
    void lineErrorsInto(IntervalRecord& ended);
    void tellProgress(RunClock::time_point now);
    void shareOfOutage(RunClock::time_point now);
    bool stepMoved() const;
    bool lastOfTimeBound() const;

    RunContext& run;
    RunIntervals intervals;
    StepCounts stepBefore;
    // The outage in progress, and the outage figures of the interval in progress (pending).
    bool outageOpen = false;
    RunClock::time_point outageBegan;
    RunClock::time_point outageCountedTo;
    IntervalRecord pending;
    const bool active;
    bool errorsCounted = false;
    LineErrorCounts errorsBefore;
    RunClock::time_point nextProgress;
    bool holding = false;
    // The intervals that ended and are not yet told (the record may join them to others), and the last
    // one that ended, for the progress.
    std::vector<IntervalRecord> untold;
    IntervalRecord lastEnded;
    bool anyEnded = false;
    RequestPacing* pacing = nullptr;
};
