#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/IntervalRecord.h"
#include "app/run/KeptIntervals.h"
#include "app/run/TestParams.h"
#include "serial/LineErrors.h"
#include "serial/PortInfo.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class PortLister;
class RunListener;

// The types of one run: what it is asked (TestParams, RunSettings) and what it gives (RunRecord). The
// run itself is in SerialTestRun.h.

// The largest answer length a run accepts: one byte and one 32-bit counter per position are allocated,
// and the empty-read table logs one row per position.
const uint32_t maxRealtimeLength = 65536;

// How a run ended.
enum class RunEnd
{
    Completed,     // every request was sent
    Interrupted,   // a stop signal came: the requests after the answer in progress were not sent
    EndedOnErrors, // the port reported only errors (it is gone)
    PortNotOpened,
    LengthRefused, // the answer length cannot be served
    PortLost,      // the port went away and did not come back in time (reopen): its outage is still open
};

// What a run does after a read that found nothing.
enum class RunReader
{
    Sleep,  // sleeps 1 ms (the classic dialogue's reader)
    Prompt, // waits until the bytes still missing can have come and takes what came, and has the last the
            // moment it comes (scripted runs)
};

// "sleep" or "prompt", as the options, the log and the JSON name the reader.
const char* readerName(RunReader reader);

// The length of one interval of a scripted run's record, unless --interval says otherwise.
const uint64_t defaultIntervalMs = 1000;

// The line speed of the classic dialogue, and of a scripted run that names none.
const int defaultBaudRate = 19200;

// The run so far, a few times a second while it goes (for a live line).
struct RunProgress
{
    double elapsedSec = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t dropped = 0;
    // The last interval that ended; null before the first has.
    const IntervalRecord* lastInterval = nullptr;
    // The port is gone (reopen) since outageSec.
    bool portGone = false;
    double outageSec = 0;
};

// The longest a port that went away is waited for (reopen) in a run whose time is not bounded otherwise.
const std::chrono::seconds defaultReopenLimit(60);

// How a run is carried out, beyond its six parameters.
struct RunSettings
{
    // The run's outputs, told its events in this order (RunListener); none for a run that shows nothing.
    std::vector<RunListener*> listeners;
    // Becomes non-zero when the run is to end: looked at before each request and at every
    // empty read; null for never.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Measure every received answer's time (AnswerTimes).
    bool timeAnswers = false;
    // Where the adapter behind the port is looked up once it is open; null for nowhere.
    const PortLister* ports = nullptr;
    // The line speed the port is opened at (one of serial/BaudRates.h).
    int baudRate = defaultBaudRate;
    RunReader reader = RunReader::Sleep;
    // The prompt reader's wait for the bytes still missing of an answer (see SerialPort::waitForInput: 1
    // input waiting, 0 the time passed with none, -1 failed). Empty: the wait of the serial port behind
    // the run's port (SerialPortHandler::waitForInput); a port that is no serial port (a test's stand-in)
    // gives its own here, or the prompt reader sleeps as the other does.
    std::function<int(unsigned int timeoutMs, unsigned int bytes)> waitForInput;
    // The prompt reader's wait for a number of bytes (see SerialPort::waitForBytes: the bytes waiting, 0
    // none came in time, -1 failed), with which it reads an answer in a few looks (AnswerLooks). Empty: the
    // serial port's; a port that is no serial port and gives none here is read a byte at a time.
    std::function<int(unsigned int count, unsigned int timeoutUs)> waitForBytes;
    // The run's time bound in ms, 0 for none: no request starts once it has passed.
    uint64_t durationMs = 0;
    // The length of one interval of the run's record in ms; 0 for none (the classic dialogue). Each goes
    // into the record and to the listeners as it ends (the last one, shorter, at the end of the run).
    uint64_t intervalMs = 0;
    // Tell the listeners the run so far about four times a second (RunListener::progress).
    bool tellProgress = false;
    // Keep requests in step with the answers (scripted runs): after a dropped answer the line is let
    // fall silent, and bytes waiting before a request are set aside, before the request goes out. Off:
    // the dialogue's loop, which only counts what it would have found (StepCounts).
    bool resync = false;
    // The run as the program makes it, in both modes: the adapter is looked up among the system's ports
    // and the stop signals are caught while it runs (the first one ends it after the answer in progress;
    // see StopSignal). stop and ports are then those of the program.
    bool asTheProgram = false;
    // When the port goes away (an unplugged adapter, a device that hung up): false ends the run as the
    // dialogue's does; true closes the port and opens it again by its name until it is back or
    // reopenLimit has passed, and goes on (an outage of the run).
    bool reopen = false;
    std::chrono::milliseconds reopenLimit = defaultReopenLimit;
    // A run that ends because the port went away says when it went and how to ride that out (scripted
    // runs; the dialogue's log stays as it was).
    bool sayWhenPortWent = false;
    // Requests on a fixed schedule of this many slots a second (--rate, app/schedule/SchedulePacing.h);
    // 0: each request at once after the answer before it.
    double rateHz = 0;
};

// One time the port was gone during a run, for every output (log, JSON, the run's intervals and chart).
struct Outage
{
    double t = 0.0;       // when it went: seconds since the run's start, on the monotonic clock
    double seconds = 0.0; // how long it was gone; for one still open at the end, up to the run's end
    std::string reason;   // why: the system's text for the failure that showed it gone
    bool back = false;    // the port came back (false only for the last, when the run ended on it)
};

// Whether the requests stayed in step with the answers. A request is out of step when bytes of an
// earlier answer were waiting or still coming as it was due: with resync they were set aside first (and
// the request went out in step unless the line never fell silent); without, the request went out with
// them, and only bytes already waiting in the driver's input queue are seen (a lower bound).
struct StepCounts
{
    bool resync = false;
    uint32_t outOfStep = 0;
    // Bytes read and set aside, before requests and while waiting for the line to fall silent.
    uint32_t discardedBytes = 0;
    // Dropped answers whose missing bytes all came while the line was let fall silent, the longest time
    // from such a drop to the answer's last byte, and the budget that would have kept them all.
    uint32_t lateAnswers = 0;
    uint64_t longestLateUs = 0;
    uint32_t budgetForLate = 0;
    // Empty reads while waiting for the line to fall silent: no answer position, so not in the table.
    uint32_t quietEmptyReads = 0;
    // Waits that ended at their bound with the device still sending (a flood).
    uint32_t unquietWaits = 0;
    // Whole answers after whose last byte more bytes of the same burst came (AnswerOutcome::shifted).
    uint32_t shiftedAnswers = 0;
};

// What a run gives: how it ended, its counters and what it measured.
struct RunRecord
{
    RunEnd end = RunEnd::PortNotOpened;
    TestResult result;
    uint32_t requestsSent = 0;
    // Per byte position, the empty reads of the run while that byte was awaited.
    std::vector<uint32_t> emptyReadTable;
    AnswerTimes answerTimes;
    // The run's intervals, when it had any (RunSettings::intervalMs): one per interval, not per answer;
    // in a long run neighbours joined, so that the record stays bounded (KeptIntervals).
    KeptIntervals intervals;
    // The adapter behind the port, when the port is a known one (adapterKnown).
    bool adapterKnown = false;
    PortInfo adapter;
    // The receive errors the driver counted from the port's opening to the end of the run
    // (lineErrorsCounted), when the driver keeps counters and the port is a SerialPortHandler's.
    bool lineErrorsCounted = false;
    LineErrorCounts lineErrors;
    // The counters were read at the opening but no longer at the end (the device went away).
    bool lineErrorsLostAtEnd = false;
    // The run's time bound in ms (RunSettings::durationMs), 0 for none.
    uint64_t durationMs = 0;
    // The line speed and the reader the run used.
    int baudRate = defaultBaudRate;
    RunReader reader = RunReader::Sleep;
    StepCounts step;
    // The times the port went away (reopen), in order.
    std::vector<Outage> outages;
    // The run's length, from just before the first request to the end of the last answer, on the
    // monotonic clock in microseconds: the rate (packetPerSec), the intervals and the outages share it.
    double elapsedSeconds = 0.0;
    // A run on a schedule (RunSettings::rateHz): its slots, missed slots and the times from the slots.
    bool scheduled = false;
    ScheduleSummary schedule;
};

// The seconds the port was gone in all, and the received answers per second over the time it was there
// (packetPerSec is over the whole run); 0.0 where that time is 0.
double outageSeconds(const RunRecord& record);
double packetPerSecPortPresent(const RunRecord& record);

// True for the ends after which the reports follow: the port was opened and the run took place.
bool tookPlace(RunEnd end);

// How a run ended, as the JSON result names it ("completed", "endedOnErrors", ...) and as the console's
// result line says it ("completed", "ended: the port reported only errors", ...).
const char* runEndName(RunEnd end);
const char* runEndText(RunEnd end);
