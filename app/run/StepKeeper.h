#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunEvents.h"

#include <cstdint>

class EmptyReadWait;
class SerialPortHandler;
struct RunContext;

// Keeps the requests in step with the answers, or, without resync, counts where they were not (see
// StepCounts, which it keeps in the run's record). In the common case it costs two looks at the port per
// request, before it and after its answer, which read nothing.
class StepKeeper
{
public:
    StepKeeper(RunContext& run, EmptyReadWait& wait);

    // Right before request number request goes out.
    void beforeRequest(uint32_t request);
    // After an answer: one dropped before all its bytes came is let finish before the next request.
    void answerEnded(const AnswerOutcome& answer);
    // Right after the last byte of a whole answer of request, before it is counted: true when more bytes
    // of the same burst come, so that the answer is not the device's own to its request (a late rest in
    // front of it, or a device that sends without being asked). They are set aside and the line let fall
    // silent, and the request counts out of step. answerUs: the answer's time, 0 when not timed.
    bool burstGoesOn(uint32_t request, uint64_t answerUs);

    // A late rest may start up to a budget after the drop and then needs its wire time and a budget of
    // silence; a wait that lasts longer than that (the silences taking longer on a busy machine) is a
    // device that does not stop sending.
    static RunClock::duration waitBound(const TestParams& params, int baudRate, uint32_t quietReads);

private:
    uint32_t setAsideWaiting();
    uint32_t waitForQuiet(uint32_t request, uint32_t missing);
    void lateAnswerCame(RunClock::duration late, uint32_t emptyReads, uint64_t silentUs);
    void deviceKeepsSending(uint32_t request, RunClock::duration waited, uint32_t got);
    void countOutOfStep();
    bool quickerThanTheWire(uint64_t answerUs) const;

    RunContext& run;
    SerialPortHandler* serial;
    EmptyReadWait& wait;
    StepCounts& counts;
    const uint32_t quietReads;
    const RunClock::duration bound;
    uint32_t missingOfDropped = 0;
    uint64_t budgetSpent = 0;
    uint32_t errorsOfDropped = 0;
    uint64_t silentOfDropped = 0;
    // The answers after a drop or bytes set aside (and any that came quicker than the wire allows) are
    // watched a few byte times past their last byte, as a late rest or a flood shifts them; the others
    // are looked at once, which costs nothing.
    bool watchBurst = false;
    const unsigned burstLookMs;
    // The request in progress has been counted out of step (a request counts once).
    bool requestCounted = false;
    // The line was let fall silent right after the last answer: the next request does not wait again.
    bool settled = false;
    char scratch[256];
};
