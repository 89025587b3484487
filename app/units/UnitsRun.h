#pragma once

// A run of several ports: -p (or the argument without an option) given more than once. Each port is
// tested by a run of its own, this program started again with that port and the shared options, all at
// once: so each unit keeps everything a run of one port has (its log file, intervals, adapter, line
// errors, --reopen, limits and verdict, its port given back on a stop signal). This program checks the
// ports, passes a stop signal on, draws one live line for all, and at the end writes one report: a table
// on the console, the JSON result (each unit's result object), one chart with a run per unit.

// Runs the units of the command line (argv after the program's path) and gives the exit status (see
// UnitsReport.h; 2 for a usage error, said on standard error); -1 when the command line names fewer
// than two ports, for a run of one port as before.
int runUnitsIfMany(int argc, char** argv);
