#pragma once

#include "app/run/RunClock.h"

#include <cstdint>

class AnswerClock;
class RunTimeline;
class SerialPortHandler;
struct RunContext;

// The wait after each request (interWriteDelay, -w) before its answer is read. It gives way to the run's
// time: a stop or the end of the run's time bound cuts it, and the intervals that end meanwhile end and are
// told on time. On a serial port it looks at the bytes waiting in the driver's input queue as it waits, so
// that an answer that came during the wait is timed from its bytes, not from the wait's end.
class WaitAfterRequest
{
public:
    WaitAfterRequest(RunContext& run, RunTimeline& timeline);

    // clock: the answer's clock, null when answers are not timed.
    void wait(AnswerClock* clock);

private:
    RunClock::time_point waitEnds() const;
    uint32_t look(AnswerClock& clock, uint32_t seen);
    RunClock::duration step(RunClock::duration left, bool looking, uint32_t seen) const;

    RunContext& run;
    RunTimeline& timeline;
    SerialPortHandler* serial;
    const uint32_t length;
    const RunClock::duration byteTime;
};
