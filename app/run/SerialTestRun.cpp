#include "app/run/SerialTestRun.h"

#include "app/run/LineErrorTally.h"
#include "app/run/RequestLoop.h"
#include "app/run/RunContext.h"
#include "app/run/RunListeners.h"
#include "app/run/WireLimit.h"
#include "chart/RunLogText.h"
#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "comm/UnicodeHelper.h"
#include "platform/SleepPeriod.h"
#include "platform/StopSignal.h"
#include "serial/EmergencyRelease.h"
#include "serial/PortLister.h"

#include <wx/string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace
{
// False, saying why, when the answer length cannot be served.
bool allocateBuffers(AnswerBuffers& buffers, uint32_t length, RunListeners& listeners)
{
    if (length > maxRealtimeLength)
    {
        listeners.say(Diagnostic::Failure,
                      wxT("") RUN_LOG_LENGTH_TOO_LARGE wxT("%u, the largest accepted is %u"),
                      static_cast<unsigned>(length), static_cast<unsigned>(maxRealtimeLength));
        return false;
    }
    try
    {
        // Zeroed, so a position that no answer has reached shows 0 to a listener that looks at it.
        buffers.answer.assign(std::max<std::size_t>(length, answerBufferMinimum), '\0');
        buffers.emptyReads.assign(length, 0);
    }
    catch (const std::bad_alloc&)
    {
        listeners.say(Diagnostic::Failure, wxT("") RUN_LOG_CANNOT_ALLOCATE wxT(" for %u RT bytes"),
                      static_cast<unsigned>(length));
        return false;
    }
    return true;
}

// The line after the port that did not open: the system's reason, and what usually helps. Where the name
// is no port (nothing there, or something else), the ports present, when the run looks them up.
void sayOpenFailureReason(const PortError& error, const PortLister* ports, RunListeners& listeners)
{
    if (error.kind == PortFailure::None)
        return;
    const wxString text = UnicodeHelper::fromByteString(error.systemText.c_str());
    wxString hint;
    if (ports != nullptr && (error.kind == PortFailure::NoDevice || error.kind == PortFailure::NotATerminal))
        hint = UnicodeHelper::fromByteString(("; " + PortLister::portsPresentHint(ports->list())).c_str());
    const Diagnostic failure = Diagnostic::Failure;
    switch (error.kind)
    {
    case PortFailure::InUse:
        listeners.say(failure, wxT("Reason: the port is in use by another program (%s)"), text.wc_str());
        break;
    case PortFailure::LeftExclusive:
        listeners.say(
            failure,
            wxT("Reason: the port is held in exclusive mode (%s) by no program that locks it: one ")
                wxT("that was killed outright (kill -9) left it so, or one that does not lock ports ")
                    wxT("has it. A pseudo-terminal is freed by restarting the program at its other ")
                        wxT("end; a run as root opens it and gives it back"),
            text.wc_str());
        break;
    case PortFailure::NotATerminal:
        listeners.say(failure, wxT("Reason: not a serial port (%s)%s"), text.wc_str(), hint.wc_str());
        break;
#ifdef __linux__
    case PortFailure::NoPermission:
        listeners.say(failure,
                      wxT("Reason: %s: serial ports belong to the dialout group; add your user to it (sudo ")
                          wxT("usermod -aG dialout $USER) and log in again"),
                      text.wc_str());
        break;
#endif
    default:
        listeners.say(failure, wxT("Reason: %s%s"), text.wc_str(), hint.wc_str());
        break;
    }
}

// The requests and their answers, on a port that is open, with the run's buffers in place.
void requestsOnOpenPort(RunContext& run, AnswerBuffers& buffers, LineErrorTally& tally)
{
    // An empty read lasts 1 ms, slept or waited: the system is asked to keep it 1 ms for the run (Windows).
    const SleepPeriod sleeps;
    RunRecord& record = run.record;
    const int cleared = run.port.clearReadBuffer();
    run.listeners.portCleared(cleared);
    record.end = RequestLoop(run, buffers, tally).run();
    // An outage still open at the end lasts to the end.
    if (!record.outages.empty() && !record.outages.back().back)
        record.outages.back().seconds = record.elapsedSeconds - record.outages.back().t;
    tally.runEnds(run.port, record);
    record.result.packetPerSec = record.result.receivedPacketCount / record.elapsedSeconds;
}

// The run on a port that is made already: opened here, left to its owner to close.
RunRecord runOnPort(const TestParams& params, CommunicationBase& port, const RunSettings& settings,
                    RunListeners& listeners)
{
    RunRecord record;
    record.baudRate = settings.baudRate;
    record.durationMs = settings.durationMs;
    record.reader = settings.reader;
    record.step.resync = settings.resync;
    if (!port.open())
    {
        listeners.say(Diagnostic::Failure, wxT("") RUN_LOG_CANNOT_OPEN wxT("%s"),
                      UnicodeHelper::fromByteString(params.port.c_str()).wc_str());
        record.end = RunEnd::PortNotOpened;
        return record;
    }
    LineErrorTally tally;
    tally.portOpened(port);
    record.adapterKnown = settings.ports != nullptr && settings.ports->describe(params.port, record.adapter);
    listeners.portOpened({params.port, record.adapterKnown, record.adapter});
    AnswerBuffers buffers{{}, record.emptyReadTable};
    if (!allocateBuffers(buffers, params.realtimeLength, listeners))
    {
        record.end = RunEnd::LengthRefused;
        return record;
    }
    // The run's length on a monotonic clock in microseconds: a step of the wall clock during the run
    // cannot make the rate negative, and answers that all came within a millisecond still give a rate.
    // (RunTimeline::finish measures it; the intervals share that start.)
    RunContext run{params, settings, port, listeners, record, RunClock::now()};
    requestsOnOpenPort(run, buffers, tally);
    return record;
}

// The run on the serial port named in params at settings' line speed.
RunRecord runOnNamedPort(const TestParams& params, const RunSettings& settings, RunListeners& listeners)
{
    SerialConfig* config = new SerialConfig();
    config->setPortName(UnicodeHelper::fromByteString(params.port.c_str()));
    config->setBaudRate(settings.baudRate);
    // The handler owns the settings object from here on and closes the port when destroyed.
    std::unique_ptr<SerialPortHandler> handler(new SerialPortHandler(config));
    RunRecord record = runOnPort(params, *handler, settings, listeners);
    if (record.end == RunEnd::PortNotOpened)
        sayOpenFailureReason(handler->lastError(), settings.ports, listeners);
    return record;
}

RunRecord runOn(const TestParams& params, const RunSettings& settings, CommunicationBase* port,
                RunListeners& listeners)
{
    return port != nullptr ? runOnPort(params, *port, settings, listeners)
                           : runOnNamedPort(params, settings, listeners);
}

// The run as the program makes it: the system's ports and the stop signals.
RunRecord runAsTheProgram(const TestParams& params, const RunSettings& settings, CommunicationBase* port,
                          RunListeners& listeners)
{
    const PortLister systemPorts;
    RunSettings program = settings;
    program.ports = &systemPorts;
    program.stop = &StopSignal::flag();
    // A second Ctrl-C ends the program at once: the port gets its settings back and loses its exclusive
    // mode first.
    StopSignal::onSecondSignal(releaseOpenPortsNow);
    StopSignal::catchDuringRun();
    RunRecord record = runOn(params, program, port, listeners);
    StopSignal::release();
    return record;
}
} // namespace

RunRecord runSerialTest(const TestParams& params, const RunSettings& settings, CommunicationBase* port)
{
    RunListeners listeners(settings.listeners);
    const RunRecord record = settings.asTheProgram ? runAsTheProgram(params, settings, port, listeners)
                                                   : runOn(params, settings, port, listeners);
    // Once per run, for every output that shows them.
    const LinkFigures link = linkFigures(params, record.result, record);
    listeners.runEnded({params, record, link});
    return record;
}
