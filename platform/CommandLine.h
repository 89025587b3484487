#pragma once

#include <string>
#include <vector>

// Windows: the program's arguments (its path first) from the wide command line, as UTF-8, because main
// gets them in the ANSI code page, which cannot hold every port path or file name. False where the
// system has no such line (POSIX: main's own bytes are the arguments) or it cannot be read.
bool wideCommandLine(std::vector<std::string>& arguments);
