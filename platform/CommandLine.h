#pragma once

#include <string>
#include <vector>

// Windows: the program's arguments (its path first) from the wide command line, as UTF-8, because main
// gets them in the ANSI code page, which cannot hold every port path or file name. False where the
// system has no such line (POSIX: main's own bytes are the arguments) or it cannot be read.
bool wideCommandLine(std::vector<std::string>& arguments);

// What the help tells of the system's own ways: the help switch of its programs besides -h (" (/? too)"
// on Windows; empty on POSIX, where "/?" is taken as well but is no habit), and the exit status of each
// way a run is stopped.
const char* helpSwitchNote();
std::string stopStatusText();
