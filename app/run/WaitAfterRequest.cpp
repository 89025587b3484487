#include "app/run/WaitAfterRequest.h"

#include "app/run/AnswerClock.h"
#include "app/run/PortAccess.h"
#include "app/run/RunContext.h"
#include "app/run/RunTimeline.h"
#include "comm/SerialPortHandler.h"

#include <algorithm>
#include <thread>

namespace
{
// A stop and the intervals are looked at this often while no answer's bytes are looked for.
const std::chrono::milliseconds idleStep(10);
// While they are: often enough to time the answer within a fraction of a millisecond, never more often
// than about a byte's wire time at the fastest rates.
const std::chrono::microseconds shortestLook(100);
const std::chrono::milliseconds longestLook(1);

// One byte's wire time in 8N1 (10 bits).
RunClock::duration byteTimeAt(int baudRate)
{
    return baudRate > 0 ? std::chrono::microseconds(10000000 / baudRate) : RunClock::duration::zero();
}
} // namespace

WaitAfterRequest::WaitAfterRequest(RunContext& run, RunTimeline& timeline)
    : run(run), timeline(timeline), serial(serialHandlerOf(run.port)), length(run.params.realtimeLength),
      byteTime(byteTimeAt(run.settings.baudRate))
{
}

void WaitAfterRequest::wait(AnswerClock* clock)
{
    const RunClock::time_point until = waitEnds();
    const bool looking = clock != nullptr && serial != nullptr && length != 0;
    uint32_t seen = 0;
    for (RunClock::time_point now = RunClock::now(); now < until && !run.stopRequested();
         now = RunClock::now())
    {
        if (looking && seen < length)
            seen = look(*clock, seen);
        timeline.tickWhileWaiting();
        std::this_thread::sleep_for(step(until - RunClock::now(), looking, seen));
    }
}

// The wait asked for, or up to the end of the run's time bound, whichever comes first.
RunClock::time_point WaitAfterRequest::waitEnds() const
{
    const RunClock::time_point asked =
        RunClock::now() + std::chrono::milliseconds(run.params.interWriteDelay);
    if (run.settings.durationMs == 0)
        return asked;
    return std::min(asked, run.start + std::chrono::milliseconds(run.settings.durationMs));
}

// The bytes of the answer waiting now, told to the clock when more came since the last look.
uint32_t WaitAfterRequest::look(AnswerClock& clock, uint32_t seen)
{
    const int pending = serial->pendingInput();
    if (pending <= 0 || static_cast<uint32_t>(pending) <= seen)
        return seen;
    const uint32_t now = std::min(static_cast<uint32_t>(pending), length);
    clock.seenWaiting(now);
    return now;
}

// Until the next look: about the time the bytes still missing need on the line, within bounds.
RunClock::duration WaitAfterRequest::step(RunClock::duration left, bool looking, uint32_t seen) const
{
    RunClock::duration next = idleStep;
    if (looking && seen < length)
        next = std::clamp<RunClock::duration>(byteTime * (length - seen), shortestLook, longestLook);
    return std::max(RunClock::duration::zero(), std::min(next, left));
}
