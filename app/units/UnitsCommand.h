#pragma once

#include <string>
#include <vector>

// A run of several ports as the command line gives it: the ports in order, each unit's name, and the
// arguments each unit's own run is given. Every unit runs as this program with one port (UnitsRun.h), so
// it keeps everything a run of one port has.
struct UnitsCommand
{
    struct Unit
    {
        std::string port;
        std::string label;    // --label PORT=NAME; empty for none
        std::string fileName; // its part of the names of its files: its label, or its port's last part
    };
    std::vector<Unit> units;
    // The arguments every unit's run is given as they are (the run, the line, the log folder, limits).
    std::vector<std::string> shared;
    // The outputs of the whole run, which this program writes itself (the JSON result or stream, the
    // chart, -q).
    std::vector<std::string> own;
    // Outputs that each unit writes to a file of its own: the option and the path the unit's file name
    // is put into (out.csv gives out-ttyUSB0.csv).
    std::vector<std::pair<std::string, std::string>> perUnit;
};

// Reads the command line (argv after the program's path) for its ports: every -p/--port. False when it
// gives fewer than two (one run, as before, which also takes the port as the one argument without an
// option); true otherwise, with error set on a usage error: an argument without an option beside them, a
// port given twice, two names of one device, a --label that is not
// PORT=NAME or names a port not given, one port or one name labelled twice, an output to standard
// output that each unit would write.
bool readUnitsCommand(int argc, char** argv, UnitsCommand& command, std::string& error);

// The name shown for a unit: its label, or its port.
std::string unitName(const UnitsCommand::Unit& unit);

// The arguments of one unit's run (after the program's path): the shared ones, its port, its log file's
// name part, its stream (to streamPath) and, unless verbose, -q (its result comes back in the stream).
std::vector<std::string> unitArguments(const UnitsCommand& command, const UnitsCommand::Unit& unit,
                                       const std::string& streamPath, bool verbose);

// path with the unit's file name put before its extension: "out.csv" and "ttyUSB0" give
// "out-ttyUSB0.csv", "metrics.prom" gives "metrics-ttyUSB0.prom".
std::string pathForUnit(const std::string& path, const std::string& fileName);
