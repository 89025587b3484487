#pragma once

#include <string>

// The path of the running program as 8-bit text (UTF-8 on Windows), for finding its directory. POSIX:
// argv0 (its path as started) when it has a directory part, otherwise (started by a bare name found
// through PATH, or no argv0) the executable's own path, so the log never lands at the root of the file
// system. Windows: always the executable's own path (its module file name): the first argument is in
// the ANSI code page, which cannot hold every folder name, and is only what the starting program chose
// to pass. Empty when the system cannot say.
std::string programPath(const char* argv0);
