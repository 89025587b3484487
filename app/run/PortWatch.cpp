#include "app/run/PortWatch.h"

#include "app/run/LineErrorTally.h"
#include "app/run/PortAccess.h"
#include "app/run/RunContext.h"
#include "app/run/RunTimeline.h"
#include "chart/RunLogText.h"
#include "comm/CommunicationBase.h"
#include "comm/UnicodeHelper.h"

#include <algorithm>

namespace
{
// How often a port that went away is looked for again: short beside a USB adapter's re-enumeration
// (about a second), long beside the cost of a failed open.
const uint32_t reopenIntervalMs = 100;
} // namespace

PortWatch::PortWatch(RunContext& run)
    : run(run), budget(run.params.readByteTimeout), reopen(run.settings.reopen)
{
}

bool PortWatch::errorRead()
{
    if (errorsSinceByte == 0)
    {
        firstError = RunClock::now();
        reason = failureText(run.port);
    }
    if (reopen && errorShowsPortGone(run.port))
        return true;
    ++errorsSinceByte;
    return false;
}

// Until when an outage series is waited out: the run's limit for it, or the end of a run bounded in time
// (--duration), whichever comes first: a port that never comes back ends the run on time.
RunClock::time_point PortWatch::waitEnds() const
{
    const RunClock::time_point limit = seriesStart + run.settings.reopenLimit;
    if (run.settings.durationMs == 0)
        return limit;
    return std::min(limit, run.start + std::chrono::milliseconds(run.settings.durationMs));
}

// Whatever arrived for the run before the port went, or from a device that has just come back, is set
// aside, so the first request after the outage meets a line in step; what comes later still is the step
// keeper's to set aside before the next request.
void PortWatch::startInStepAfterOutage() const
{
    const int cleared = run.port.clearReadBuffer();
    if (cleared > 0)
        run.listeners.say(Diagnostic::Note, wxT("Serial port back: %d bytes waiting set aside"), cleared);
}

// The port is opened again by its name every reopenIntervalMs (a symbolic link is followed anew each time,
// as udev's by-id names need), with the settings and the exclusive hold of the first opening. The run's
// time goes on meanwhile: between the attempts the intervals end when due and the progress is told (every
// step of 10 ms, when a stop is looked for too). True when the port is back.
bool PortWatch::waitForPort(RunTimeline& timeline) const
{
    const RunClock::time_point until = waitEnds();
    RunClock::time_point nextOpen = RunClock::now() + std::chrono::milliseconds(reopenIntervalMs);
    while (!run.stopRequested() && RunClock::now() < until)
    {
        run.waitUnlessStopped(std::min<uint32_t>(10, reopenIntervalMs));
        timeline.tick();
        if (RunClock::now() < nextOpen)
            continue;
        nextOpen += std::chrono::milliseconds(reopenIntervalMs);
        if (!run.stopRequested() && run.port.open())
            return true;
    }
    return false;
}

RunEnd PortWatch::rideOut(LineErrorTally& tally, RunTimeline& timeline)
{
    Outage outage;
    outage.t = secondsBetween(run.start, firstError);
    outage.reason = reason;
    run.listeners.portGone(outage);
    tally.portGoes(run.port);
    run.port.close();
    timeline.portGone(firstError);
    if (byteSinceBack)
        seriesStart = firstError;
    byteSinceBack = false;
    // No request goes out in the meantime.
    outage.back = waitForPort(timeline);
    outage.seconds = secondsBetween(firstError, RunClock::now());
    run.record.outages.push_back(outage);
    if (!outage.back)
    {
        if (run.stopRequested())
            return RunEnd::Interrupted;
        run.listeners.say(Diagnostic::Failure,
                          wxT("") RUN_LOG_PORT_NOT_BACK wxT("%.3f s: run ended with the port gone"),
                          outage.seconds);
        return RunEnd::PortLost;
    }
    run.listeners.portBack(outage);
    startInStepAfterOutage();
    tally.portBack(run.port);
    timeline.portBack();
    errorsSinceByte = 0;
    return RunEnd::Completed;
}

void PortWatch::sayWhenPortWent() const
{
    if (!run.settings.sayWhenPortWent)
        return;
    run.listeners.say(
        Diagnostic::Failure,
        wxT("The serial port went away %.3f s into the run (%s); --reopen rides out adapter resets"),
        secondsBetween(run.start, firstError), UnicodeHelper::fromByteString(reason.c_str()).wc_str());
}
