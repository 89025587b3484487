#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/TestParams.h"
#include "serial/LineErrors.h"
#include "serial/PortInfo.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

class PortLister;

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
};

// What a run does after a read that found nothing.
enum class RunReader
{
    Sleep,  // sleeps 1 ms (the classic dialogue's reader)
    Prompt, // waits up to 1 ms for the bytes still missing, and has the last the moment it comes (scripted
            // runs)
};

// "sleep" or "prompt", as the options, the log and the JSON name the reader.
const char* readerName(RunReader reader);

// The line speed of the classic dialogue, and of a scripted run that names none.
const int defaultBaudRate = 19200;

// How a run is carried out, beyond its six parameters.
struct RunSettings
{
    // The progress lines; null for none.
    std::FILE* progress = nullptr;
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
    // The run as the program makes it, in both modes: the adapter is looked up among the system's ports
    // and the stop signals are caught while it runs (the first one ends it after the answer in progress;
    // see StopSignal). stop and ports are then those of the program.
    bool asTheProgram = false;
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
    // The adapter behind the port, when the port is a known one (adapterKnown).
    bool adapterKnown = false;
    PortInfo adapter;
    // The receive errors the driver counted from the port's opening to the end of the run
    // (lineErrorsCounted), when the driver keeps counters and the port is a SerialPortHandler's.
    bool lineErrorsCounted = false;
    LineErrorCounts lineErrors;
    // The counters were read at the opening but no longer at the end (the device went away).
    bool lineErrorsLostAtEnd = false;
    // The line speed and the reader the run used.
    int baudRate = defaultBaudRate;
    RunReader reader = RunReader::Sleep;
    // Standard output stopped taking the progress lines (its reader went away); the run went on without.
    bool progressLost = false;
};

// True for the ends after which the reports follow: the port was opened and the run took place.
bool tookPlace(RunEnd end);
