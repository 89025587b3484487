#pragma once

#include "app/scripted/Options.h"

#include <wx/string.h>

// Help, version, the port list, a usage error or an output of the run that cannot be made (each message on
// standard error) end the program before any file is made: gives the exit status, or -1 when the options
// ask for a run.
int answerWithoutRun(int argc, char** argv, ProgramOptions& options);

// Whether every output the options name (the JSON result, the chart) can be made, checked before the port
// opens: never a device other than the null device (a serial port, Windows' CON or PRN), and a file only
// where it can be written. False with error ("cannot write the JSON result to PATH: REASON") otherwise;
// the program then ends with status 2.
bool outputsCanBeMade(const ProgramOptions& options, std::string& error);

// The run the options describe, without prompts and without the final wait: progress lines on standard
// output (unless the JSON result goes there), the reports, the answer-time report and, when asked, the
// stall chart (for a run that took place) and the JSON result. Gives the exit status: 0 the run completed; 1
// the port could not be opened, the answer length was refused, the run ended because the port reported only
// errors, the chart or the JSON result could not be written, or standard output stopped taking the progress
// lines (its reader went away); 128 + N when stop signal N ended the run.
int runWithOptions(const ProgramOptions& options, const wxString& logFile);

// --list: the serial ports present, one aligned line each on standard output, or as JSON where --json
// says. Gives the exit status.
int listPorts(const ProgramOptions& options);

// False, with a usage error on standard error, when the JSON result or the chart would be written over the
// run's own log file (logFile, just made and still empty): the log file is removed again. The program then
// ends with status 2.
bool outputsSpareTheLog(const ProgramOptions& options, const wxString& logFile);
