/*
 * Sleeps in slices of at most 10 ms so that a stop request is soon seen; without a stop flag it
 * sleeps once.
 */
#include "app/run/RunContext.h"

#include <wx/thread.h>

#include <algorithm>

void RunContext::waitUnlessStopped(uint32_t ms) const
{
    if (settings.stop == nullptr)
    {
        wxThread::Sleep(ms);
        return;
    }
    const RunClock::time_point end = RunClock::now() + std::chrono::milliseconds(ms);
    for (RunClock::time_point now = RunClock::now(); now < end && !stopRequested(); now = RunClock::now())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        // left is rounded down: 0.4 ms gives 0, and the 1 added avoids a busy loop.
        wxThread::Sleep(static_cast<unsigned long>(std::min<long long>(left + 1, 10)));
    }
}
