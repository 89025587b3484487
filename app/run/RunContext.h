#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunListeners.h"
#include "app/run/RunTypes.h"

#include <cstdint>

class CommunicationBase;

// What every part of one run shares: what it was asked, its port, its outputs, its record (the one place
// its counters live) and its start on the run's clock, from which the rate, the intervals and the
// outages are measured.
struct RunContext
{
    const TestParams& params;
    const RunSettings& settings;
    CommunicationBase& port;
    RunListeners& listeners;
    RunRecord& record;
    RunClock::time_point start;

    // A stop signal came (settings.stop set).
    bool stopRequested() const { return settings.stop != nullptr && *settings.stop != 0; }
    // Waits ms, cut short by a stop request (looked at every 10 ms).
    void waitUnlessStopped(uint32_t ms) const;
};
