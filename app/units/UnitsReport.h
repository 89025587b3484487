#pragma once

#include "app/units/UnitsCommand.h"

#include <string>
#include <vector>

// What one unit of a run of several ports gave back: the result object of its run (its stream's last
// object, without "type"; empty when it wrote none) and its exit status.
struct UnitOutcome
{
    UnitsCommand::Unit unit;
    std::string result; // JSON text of the unit's result object; empty when there is none
    int exitStatus = -1;
    std::string problem; // why there is no result (the unit did not start), empty otherwise
};

// The exit status of the whole run: 128 + N when stop signal N ended it; otherwise the worst of the
// units: 1 when any failed (its port did not open, it wrote no result), 3 when any broke a limit, else 0.
int unitsExitStatus(const std::vector<UnitOutcome>& outcomes, int stopSignal);

// One word for a unit's verdict: "pass" or "FAIL" (by its verdict where its result holds one, by its
// exit status otherwise), "stopped" for a run a stop signal ended, or how it failed ("no port", "no
// result", "error").
std::string unitVerdict(const UnitOutcome& outcome);

// The console's report: a line with the units and the time, a table with a row per unit (its name,
// adapter, answers received, share dropped, answers per second, share of the wire limit, p99 answer
// time, outages, verdict), then each unit's log file. Every line ends in "\n".
std::string unitsTable(const std::vector<UnitOutcome>& outcomes, double seconds);

// The JSON result of the whole run: the version and start, "units" (each unit's result object as a run of
// one port writes it, in the order given, with its "label" and "exitStatus" added), the run's "verdict"
// ({"pass", "failed": the names of the units that did not pass}) and "exitStatus". pretty: indented, as
// --json writes it; otherwise one line with "type": "units" first, the stream's last object.
std::string unitsJson(const std::vector<UnitOutcome>& outcomes, const std::string& version,
                      const std::string& start, int exitStatus, bool pretty);

// A stream object of a unit (one line of JSON) with its "port" and "label" added; the line as it came
// when it is no JSON object.
std::string taggedStreamLine(const std::string& line, const UnitsCommand::Unit& unit);
