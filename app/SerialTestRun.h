#pragma once

#include "app/AnswerTimes.h"
#include "app/TestParams.h"
#include "serial/LineErrors.h"
#include "serial/PortInfo.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

class CommunicationBase;
class PortLister;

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

// How a run is carried out, beyond its six parameters.
struct RunSettings
{
    // The progress lines; null for none.
    std::FILE* progress = nullptr;
    // Becomes non-zero when the run is to end after the answer in progress.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Measure every received answer's time (AnswerTimes).
    bool timeAnswers = false;
    // Where the adapter behind the port is looked up once it is open; null for nowhere.
    const PortLister* ports = nullptr;
};

// What a run gives beyond its TestResult.
struct RunRecord
{
    RunEnd end = RunEnd::PortNotOpened;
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
};

// True for the ends after which the reports follow: the port was opened and the run took place.
bool tookPlace(RunEnd end);

// One test run on the serial port named in params at 19200 baud. Logs "Cannot open serial port: " with
// the name and the system's reason when the port does not open.
RunEnd runSerialTest(const TestParams& params, TestResult& result, const RunSettings& settings,
                     RunRecord& record);

// The same on a port that the caller made and owns; it is opened here and left to its owner to close.
RunEnd runSerialTest(const TestParams& params, TestResult& result, CommunicationBase& port,
                     const RunSettings& settings, RunRecord& record);

// The classic run, progress lines to out. True when the port was opened and the run took place (the
// reports may follow); false, with a message in the log, when the port could not be opened or the
// answer length cannot be served.
bool runSerialTest(const TestParams& params, TestResult& result, std::FILE* out);
bool runSerialTest(const TestParams& params, TestResult& result, CommunicationBase& port, std::FILE* out);
