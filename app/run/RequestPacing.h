#pragma once

#include "app/run/RunEvents.h"

#include <cstdint>

// When the requests go out. The default sends each at once after the answer before it, as runs always
// have; a schedule (--rate, app/schedule/SchedulePacing.h) waits for each request's slot and counts the
// slots the line could not serve. The request loop calls these around each request, in this order.
class RequestPacing
{
public:
    virtual ~RequestPacing() = default;

    // The line is ready for the next request: returns when it is due. False when the run is to end
    // first (a stop was asked for, or the run's time passed while the request waited).
    virtual bool awaitTurn() { return true; }
    // The request goes out now.
    virtual void requestGoes() {}
    // Its answer ended: received (answerUs from the request's write to its last byte where timed), or
    // dropped.
    virtual void answerEnded(const AnswerOutcome& /*answer*/, bool /*timed*/, uint64_t /*answerUs*/) {}
    // The port went away while the answer was awaited: it ended unheard, and the request goes out again
    // once the port is back.
    virtual void answerCut() {}
    // An interval of the run ends: its share of the pacing's figures into it.
    virtual void intervalEnds(IntervalRecord& /*ended*/) {}
    // Whether the interval in progress holds figures of the pacing (slots missed), so that it is told
    // at the end even with no request in it.
    virtual bool intervalHolds() const { return false; }
    // The run ends: the run's figures into its record.
    virtual void runEnds(RunRecord& /*record*/) {}
};
