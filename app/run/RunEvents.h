#pragma once

#include "app/run/RunTypes.h"
#include "app/run/TestParams.h"
#include "app/run/WireLimit.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

class LatencyHistogram;

// What happens in a run, as its outputs hear it. The run tells these events and knows no output; each
// output (the dialogue's progress line, the log's sections, the scripted console, the JSON result and
// stream, the chart) is a RunListener. A new output is a new listener, never another branch in the run.

// What happened to one answer.
struct AnswerOutcome
{
    uint32_t received = 0;         // bytes of the answer that arrived
    uint32_t emptyReads = 0;       // reads that found nothing
    uint32_t emptyBeforeFirst = 0; // of those, the ones before the first byte
    uint32_t errors = 0;           // reads the port reported as failed
    uint64_t silentUs = 0;         // the time its empty reads took
    bool dropped = false;          // the budget ran out before the last byte, the read failed outright, or
                                   // it is shifted
    bool shifted = false;          // whole, but more bytes of the same burst came after its last byte: not
                                   // the device's answer to its request (out of step), so counted dropped
    bool portGone = false;         // ended because the port went away, to be ridden out (reopen)
};

// The port is open: its name as given (8-bit text) and the adapter behind it, when it is a known one.
struct PortOpenedEvent
{
    const std::string& port;
    bool adapterKnown = false;
    const PortInfo& adapter;
};

// One request's answer has ended, received or dropped (a cut-off answer, whose request goes out again,
// is no such end). bytes: the answer as read, at least answerBufferMinimum bytes, zeroed where none came.
struct AnswerEndedEvent
{
    uint32_t request = 0; // from 0
    const AnswerOutcome& outcome;
    bool timed = false; // answerUs holds its time (a received answer of a run that times them)
    uint64_t answerUs = 0;
    const char* bytes = nullptr;
};

// The answer buffer reaches at least this far, so a listener may look at bytes 0 to 8 of any answer.
const uint32_t answerBufferMinimum = 9;

// What a diagnostic says, for the outputs that show some kinds only (-q).
enum class Diagnostic
{
    Note,    // what the run did or met (an error read, bytes set aside): the log, and a console not -q
    Warning, // something that slows or spoils the run (an adapter's latency timer): shown even with -q
    Failure, // why the run could not start or go on, or the port went and came back: shown even with -q
};

// The run is over, its record complete. link: the record's link figures, computed once for every output.
struct RunEndedEvent
{
    const TestParams& params;
    const RunRecord& record;
    const LinkFigures& link;
};

// One output of a run. Every call has a default that does nothing, so a listener takes only what it
// needs. Calls come from the run's own thread, in the order of the list (RunListeners), and return
// promptly: a listener that cannot write keeps that to itself (and says so where it can); it never
// stops the run or the listeners after it.
class RunListener
{
public:
    virtual ~RunListener() = default;

    virtual void portOpened(const PortOpenedEvent&) {}
    // Before the first request: the bytes found waiting on the port and set aside (-1: the read failed).
    virtual void portCleared(int /*bytes*/) {}
    virtual void requestSent(uint32_t /*request*/, int /*bytesSent*/) {}
    virtual void answerEnded(const AnswerEndedEvent&) {}
    // After it went into the record (one that ended while an answer was awaited: once the answer has ended);
    // the last one, shorter, at the end of the run.
    virtual void intervalEnded(const IntervalRecord&) {}
    // A run on a schedule (--rate): the run's latency from the slots so far (every slot that came, a
    // missed one included), as each interval ends (before that interval is told) and at the end (before
    // runEnded). The histogram is the run's and valid during the call only.
    virtual void slotsTimed(const LatencyHistogram& /*latency*/) {}
    // The run so far, about four times a second (RunSettings::tellProgress).
    virtual void progress(const RunProgress&) {}
    // The port went away (reopen): the outage so far (its t and reason); back when it came back.
    virtual void portGone(const Outage&) {}
    virtual void portBack(const Outage&) {}
    // A message of the run, in the log's words.
    virtual void diagnostic(Diagnostic /*kind*/, const wxString& /*text*/) {}
    // The last event, whether or not the run took place (record.end).
    virtual void runEnded(const RunEndedEvent&) {}
};
