#pragma once

#include "app/schedule/RequestSchedule.h"
#include "chart/LatencyHistogram.h"
#include "chart/ScheduleLog.h"

#include <cstdint>

// Answers timed from their slot, as a logger polling at a fixed rate sees them. Every slot counts in the
// latency: a request that went out late is timed from its slot, and a missed slot or a dropped answer
// gets the latency a request of that slot would have had, up to the end of the next whole answer (the
// correction for coordinated omission: the slots the line could not serve are filled in, not left out).
// So a dropped answer counts as at least the time it was waited for. Bounded: fixed-size histograms.
//
// Calls in the run's order: requestSent, then its answerEnded, then the next request; intervals end at
// any time (endInterval); finish once at the end. Times are microseconds of the schedule's clock.
class ScheduleFigures
{
public:
    // The slots' times come from schedule (its rate and start), which it copies.
    explicit ScheduleFigures(const RequestSchedule& schedule);

    // The request went out for its slot (RequestSchedule::next, taken), after the slots it missed.
    void requestSent(const ScheduledRequest& request);
    // Slots known missed before the next request goes out (RequestSchedule::passedBy), so that they fall
    // into the interval in which they came.
    void slotsMissed(const MissedSlots& missed)
    {
        if (!finished)
            missedSlots(missed);
    }
    // Its answer ended at endUs: received whole (serviceUs from its write to its last byte) or dropped.
    void answerEnded(uint64_t endUs, bool whole, uint64_t serviceUs);
    // The run ended at nowUs: the slots missed at its end (RequestSchedule::closeAt), a request still
    // unanswered counted, and the slots still waiting for a whole answer timed up to nowUs, a lower bound
    // of what they would have had.
    void finish(uint64_t nowUs, const MissedSlots& missedAtEnd);

    // The interval so far; endInterval gives it and starts the next.
    ScheduleSummary interval() const;
    ScheduleSummary endInterval();
    // The whole run so far.
    ScheduleSummary run() const;

    // The run's values, for a chart or a log of their buckets.
    const LatencyHistogram& latency() const { return runFigures.latency; }
    const LatencyHistogram& staleness() const { return runFigures.staleness; }
    const LatencyHistogram& service() const { return runFigures.service; }

private:
    struct Figures
    {
        uint64_t requests = 0;
        uint64_t missed = 0;
        LatencyHistogram service;
        LatencyHistogram latency;
        LatencyHistogram staleness;
    };

    // Slots from first on, count of them, each given dueUs(slot) measured against reference: the
    // latency (reference - due) or the staleness (due - reference).
    void addSlots(LatencyHistogram Figures::*into, uint64_t first, uint64_t count, uint64_t referenceUs,
                  bool latency);
    // The staleness of the slots first.. (count), the newest whole answer at each slot's time.
    void slotsCame(uint64_t first, uint64_t count);
    void missedSlots(const MissedSlots& missed);
    // The slots waiting for a whole answer get their latency up to endUs.
    void resolvePending(uint64_t endUs);
    ScheduleSummary summaryOf(const Figures& f) const;

    RequestSchedule schedule;
    Figures intervalFigures;
    Figures runFigures;
    // The slots from pendingFrom to slotsSeen - 1 wait for a whole answer.
    uint64_t pendingFrom = 0;
    uint64_t slotsSeen = 0;
    bool outstanding = false; // a request went out and its answer has not ended
    // The ends of the newest whole answer and of the one before it (0 for none yet): a slot that came
    // while the newest was still arriving sees the one before.
    bool anyWhole = false;
    uint64_t newestWholeUs = 0;
    bool anyEarlierWhole = false;
    uint64_t earlierWholeUs = 0;
    bool finished = false;
};
