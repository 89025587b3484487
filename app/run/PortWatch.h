#pragma once

#include "app/run/RunClock.h"
#include "app/run/RunTypes.h"

#include <cstdint>
#include <string>

struct RunContext;
class LineErrorTally;
class RunTimeline;

// How a run notices that its port went away, and rides that out (reopen). The first error after the last
// byte is kept, when and why. With reopen, an error the serial layer takes for a device that is gone ends
// the answer at once; so do errors that make up a whole budget on a port that cannot tell (gone).
class PortWatch
{
public:
    explicit PortWatch(RunContext& run);

    // A whole budget of errors with no byte in between, whether they came in one answer or across two: the
    // port is gone (an unplugged adapter, a device that hung up), and the run stops there rather than spend
    // every remaining request the same way. So a failing port costs at most one budget of errors.
    bool gone() const { return errorsSinceByte != 0 && errorsSinceByte >= budget; }
    // Gone in a run that rides it out.
    bool goneToRideOut() const { return reopen && gone(); }

    void byteRead() { errorsSinceByte = 0; }
    // A read failed: true when the serial layer says the device went away and the run rides that out.
    bool errorRead();
    // An answer ended; received: its bytes.
    void answerEnded(uint32_t received) { byteSinceBack = byteSinceBack || received != 0; }

    // The port went away: closed and opened again by its name until it is back, the run is stopped or the
    // wait is over; the outage goes into the record. Completed when the run goes on, otherwise how it ends.
    RunEnd rideOut(LineErrorTally& tally, RunTimeline& timeline);
    // A run that ends because its port went away says when it went, and what rides that out.
    void sayWhenPortWent() const;

private:
    RunClock::time_point waitEnds() const;
    void startInStepAfterOutage() const;
    bool waitForPort(RunTimeline& timeline) const;

    RunContext& run;
    const uint32_t budget;
    const bool reopen;
    uint32_t errorsSinceByte = 0;
    RunClock::time_point firstError;
    std::string reason;
    // A port that comes back but goes again before a byte came (it opens, yet every read fails) is waited
    // for from the first of those outages: its limit holds for the series, which cannot go on for ever.
    bool byteSinceBack = true;
    RunClock::time_point seriesStart;
};
