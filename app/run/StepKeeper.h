#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunEvents.h"

#include <cstdint>

class EmptyReadWait;
class SerialPortHandler;
struct RunContext;

// Keeps the requests in step with the answers, or, without resync, counts where they were not (see
// StepCounts, which it keeps in the run's record). In the common case it costs one look at the port per
// request, which reads nothing.
class StepKeeper
{
public:
    StepKeeper(RunContext& run, EmptyReadWait& wait);

    // Right before request number request goes out.
    void beforeRequest(uint32_t request);
    // After an answer: one dropped before all its bytes came is let finish before the next request.
    void answerEnded(const AnswerOutcome& answer);

    // A late rest may start up to a budget after the drop and then needs its wire time and a budget of
    // silence; a wait that lasts longer than that (the silences taking longer on a busy machine) is a
    // device that does not stop sending.
    static RunClock::duration waitBound(const TestParams& params, int baudRate, uint32_t quietReads);

private:
    uint32_t setAsideWaiting();
    uint32_t waitForQuiet(uint32_t request, uint32_t missing);
    void lateAnswerCame(RunClock::duration late, uint32_t emptyReads, uint64_t silentUs);
    void deviceKeepsSending(uint32_t request, RunClock::duration waited, uint32_t got);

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
    char scratch[256];
};
