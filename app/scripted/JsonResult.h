#pragma once

#include "app/diagnosis/LinkDiagnosis.h"
#include "app/judge/Verdict.h"
#include "app/run/RunEvents.h"
#include "app/run/RunTypes.h"

#include <string>
#include <vector>

// Everything a script needs of one run, for the JSON result.
struct RunSummary
{
    std::string version;
    std::string startTime; // ISO 8601 with the offset from UTC
    std::string logFile;   // absolute; empty when no log file was made (null in the JSON)
    TestParams params;
    RunRecord record;
    // The run's verdict (app/judge), written where it has an outcome (limits were given, or no answer
    // came); null for none. It is read when the result is made, so it may be filled during the run.
    const Verdict* verdict = nullptr;
    // Why the link was slow (app/diagnosis), read when the result is made: the "diagnosis" list, empty
    // for a clean link; null: not written.
    const std::vector<Diagnosis>* diagnosis = nullptr;
};

// The version of the JSON result's and the stream's format (docs/schema): its fields are only ever
// added, never renamed, dropped or given another meaning.
const int jsonSchemaVersion = 1;

// The run as one JSON document (UTF-8, ending in a line feed). Text that is not UTF-8 is written with
// U+FFFD for each byte outside valid UTF-8, and its bytes in hex under the key with "Hex" added.
std::string jsonResult(const RunSummary& run);
// The same, as the run's end tells it: the version, start and log file of about, the parameters, record
// and link figures of the event.
std::string jsonResult(const RunSummary& about, const RunEndedEvent& run);

// The same written to path ("-": standard output) as it is made, never held whole; a file is replaced
// whole or not at all (writeOutputFile). False with the system's reason when it cannot be written whole.
bool writeJsonResult(const std::string& path, const RunSummary& about, const RunEndedEvent& run,
                     std::string& reason);

// One interval of the run as a JSON object on one line (ending in a line feed), for --json-stream: the
// same keys as each element of the result's "intervals", with "type": "interval" first.
std::string jsonIntervalLine(const IntervalRecord& interval);

// The run's result on one line, with "type": "result" first, the stream's last object.
std::string jsonResultLine(const RunSummary& run);
std::string jsonResultLine(const RunSummary& about, const RunEndedEvent& run);

// The serial ports present as one JSON document: an array of ports.
std::string jsonPortList(const std::vector<PortInfo>& ports);

// Writes text to path ("-": standard output). False with the system's reason when it cannot be written
// whole.
bool writeResultFile(const std::string& path, const std::string& text, std::string& reason);

// The local time now as ISO 8601 with its offset, for example 2026-12-15T10:48:23+01:00.
std::string isoLocalTimeNow();
