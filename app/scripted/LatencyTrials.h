#pragma once

#include "app/scripted/Options.h"

#include <wx/string.h>

#include <string>

// --try-latency: the adapter's latency timer set to each value in turn for a short run of its own (the
// options' -n or --duration), then a table of answers/s, p99 and share per value with the best named, and
// the timer given back its first value: at the end, after a stop signal (the run in progress ends, the
// values after it are not tried) and, after a crash, at the next start (the value to give back is written
// beside the log before the first value is set). Where the timer cannot be written (no FTDI behind the
// port, no permission, Windows) the reason is said and nothing is changed.

// The file beside the log that holds the value to give back while values are tried.
std::string latencyRestoreFile(const wxString& logFile);

// At a scripted run's start: a timer that a run which did not end left changed gets its value back, said
// on standard error and in the log; nothing when there is none.
void recoverLatencyTimer(const wxString& logFile);

// The trials and their table (standard output). sysRoot and devRoot: where the port's adapter is found
// (a test lays out a tree of its own). Gives the exit status: 0 every value was tried and the timer given
// back; 1 the timer cannot be written (nothing changed), a value could not be set or the first value not
// given back; 128 + N when stop signal N ended the trials.
int runLatencyTrials(const ProgramOptions& options, const wxString& logFile, const std::string& sysRoot = "/sys",
                     const std::string& devRoot = "/dev");
