/*
 * Cuts the run's time into intervals and progress calls. There is no timer: an interval ends at
 * the first tick at or after its due time, so the run has to call in while it waits too.
 * endInterval fills in step counts and line errors as the growth of running totals since a base,
 * then moves that base on. An ended interval goes into the record at once, and to the listeners
 * straight away or, while holding is set, later. finish comes last and closes what is left.
 */
#include "app/run/RunTimeline.h"

#include "app/run/AnswerClock.h"
#include "app/run/PortAccess.h"
#include "app/run/RequestPacing.h"
#include "app/run/RunContext.h"

#include <algorithm>

RunTimeline::RunTimeline(RunContext& run)
    : run(run), intervals(run.start, run.settings.intervalMs),
      active(run.settings.durationMs != 0 || run.settings.intervalMs != 0 || run.settings.tellProgress)
{
    // The driver's counters are read only when intervals are on; what they show now is the first
    // interval's base.
    errorsCounted = intervalsOn() && readLineErrors(run.port, errorsBefore);
}

bool RunTimeline::intervalsOn() const
{
    return run.settings.intervalMs != 0;
}

bool RunTimeline::timeIsUp() const
{
    return run.settings.durationMs != 0 &&
           RunClock::now() - run.start >= std::chrono::milliseconds(run.settings.durationMs);
}

void RunTimeline::answered(const AnswerOutcome& answer, const AnswerClock* clock)
{
    if (!active)
        return;
    // Counted before the tick, so an interval that ends at this moment still has this answer.
    if (intervalsOn())
        intervals.answer(answer.dropped, answer.emptyReads, clock != nullptr,
                         clock != nullptr ? clock->answerUs() : 0);
    tick();
}

void RunTimeline::cutOff(const AnswerOutcome& answer)
{
    if (intervalsOn())
        intervals.emptyReads(answer.emptyReads);
}

void RunTimeline::tick()
{
    if (!active)
        return;
    const RunClock::time_point now = RunClock::now();
    if (intervalsOn() && intervals.due(now) && !lastOfTimeBound())
        endInterval(now);
    if (run.settings.tellProgress && now >= nextProgress)
        tellProgress(now);
}

void RunTimeline::tickWhileWaiting()
{
    tick();
    if (untold.empty())
        return;
    // tellHeldIntervals clears holding, so it is put back for the answer that is still to be read.
    const bool held = holding;
    tellHeldIntervals();
    holding = held;
}

void RunTimeline::tellProgress(RunClock::time_point now)
{
    // Counted from now, not from the time that was due, so a long gap is followed by one call and
    // not by a burst.
    nextProgress = now + std::chrono::milliseconds(250);
    const RunRecord& record = run.record;
    RunProgress progress;
    progress.elapsedSec = intervals.secondsAt(now);
    progress.sent = record.requestsSent;
    progress.received = record.result.receivedPacketCount;
    progress.dropped = record.result.droppedPacketCount;
    progress.lastInterval = anyEnded ? &lastEnded : nullptr;
    progress.portGone = outageOpen;
    progress.outageSec = outageOpen ? secondsBetween(outageBegan, now) : 0.0;
    run.listeners.progress(progress);
}

void RunTimeline::portGone(RunClock::time_point began)
{
    outageOpen = true;
    outageBegan = began;
    outageCountedTo = began;
}

void RunTimeline::portBack()
{
    if (!outageOpen)
        return;
    // Done while outageOpen is still set, as shareOfOutage does nothing without it. The new base
    // is read before the tick, which may end the interval and subtract it.
    shareOfOutage(RunClock::now());
    outageOpen = false;
    if (intervalsOn())
        errorsCounted = readLineErrors(run.port, errorsBefore);
    tick();
}

void RunTimeline::finish()
{
    const RunClock::time_point now = RunClock::now();
    const long long elapsedUs = std::max<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - run.start).count(), 1);
    run.record.elapsedSeconds = static_cast<double>(elapsedUs) / 1e6;
    const bool paced = pacing != nullptr && pacing->intervalHolds();
    // A last interval without requests is still kept when it holds an outage, step counts or the
    // pacing's figures.
    if (active && intervalsOn() &&
        (intervals.anything() || stepMoved() || pending.outage || outageOpen || paced))
        endInterval(now);
    tellHeldIntervals();
}

void RunTimeline::tellHeldIntervals()
{
    holding = false;
    // By position: a listener's call may not outlive a reallocation of the list.
    for (std::size_t i = 0; i < untold.size(); ++i)
        run.listeners.intervalEnded(untold[i]);
    untold.clear();
}

void RunTimeline::endInterval(RunClock::time_point now)
{
    // Must come before pending is copied and reset: an outage still open gives this interval its
    // time up to now, and the next interval the rest.
    shareOfOutage(now);
    IntervalRecord ended = intervals.end(now);
    ended.outage = pending.outage;
    ended.outageSec = pending.outageSec;
    ended.outageStartSec = pending.outageStartSec;
    pending = IntervalRecord();
    stepCountsInto(ended);
    lineErrorsInto(ended);
    if (pacing != nullptr)
        pacing->intervalEnds(ended);
    run.record.intervals.push_back(ended);
    untold.push_back(ended);
    lastEnded = ended;
    anyEnded = true;
    if (!holding)
        tellHeldIntervals();
}

// The step counts grow as things happen (StepKeeper); each interval has what grew in it.
void RunTimeline::stepCountsInto(IntervalRecord& ended)
{
    const StepCounts& step = run.record.step;
    ended.outOfStep = step.outOfStep - stepBefore.outOfStep;
    ended.discardedBytes = step.discardedBytes - stepBefore.discardedBytes;
    ended.lateAnswers = step.lateAnswers - stepBefore.lateAnswers;
    ended.quietEmptyReads = step.quietEmptyReads - stepBefore.quietEmptyReads;
    stepBefore = step;
}

void RunTimeline::lineErrorsInto(IntervalRecord& ended)
{
    LineErrorCounts errorsNow;
    // A failed read leaves the base as it was, so the next interval that can be read has the
    // errors since the last good read.
    ended.lineErrorsCounted = errorsCounted && readLineErrors(run.port, errorsNow);
    if (!ended.lineErrorsCounted)
        return;
    const LineErrorCounts& e = ended.lineErrorKinds = lineErrorsBetween(errorsBefore, errorsNow);
    ended.lineErrors = static_cast<uint64_t>(e.frame) + e.overrun + e.parity + e.brk + e.bufferOverrun;
    errorsBefore = errorsNow;
}

// The time of the outage in progress up to now goes into the interval in progress.
void RunTimeline::shareOfOutage(RunClock::time_point now)
{
    if (!outageOpen)
        return;
    if (!pending.outage)
    {
        pending.outage = true;
        pending.outageStartSec = secondsBetween(run.start, outageBegan); // as the outage's t
    }
    pending.outageSec += secondsBetween(outageCountedTo, now);
    // For an outage from 9.5 s to 12 s and an interval ending at 10 s, 0.5 s goes into that
    // interval and 2 s into the next, both with the start 9.5.
    outageCountedTo = now;
}

// The interval that reaches the end of the run's time bound is the run's last: it ends with the run (finish),
// with the answer still under way at the bound, rather than leave that answer a sliver of its own.
bool RunTimeline::lastOfTimeBound() const
{
    // With a bound of 10 s and intervals of 3 s, those due at 3, 6 and 9 s end in tick; the one
    // due at 12 s is left to finish.
    return run.settings.durationMs != 0 &&
           intervals.dueAt() >= run.start + std::chrono::milliseconds(run.settings.durationMs);
}

bool RunTimeline::stepMoved() const
{
    const StepCounts& step = run.record.step;
    return step.outOfStep != stepBefore.outOfStep || step.discardedBytes != stepBefore.discardedBytes ||
           step.lateAnswers != stepBefore.lateAnswers || step.quietEmptyReads != stepBefore.quietEmptyReads;
}
