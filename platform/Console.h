#pragma once

#include <cstdio>

// Makes sure standard input, output and error are open (on the null device where they were closed)
// before anything else opens a file, so the log file cannot take one of their numbers and receive
// the prompts or the console's copy of the log.
void ensureStandardStreams();

// A write to a pipe whose reader has gone (a run piped into head) fails with EPIPE instead of ending the
// program by SIGPIPE, so a run can still give its port back and write its other outputs. Windows has no
// such signal: a write there simply fails.
void ignoreClosedPipes();

// The console as the program wants it while it lives, given back as it was when it goes. On Windows:
// binary standard streams (the same bytes as on POSIX), UTF-8 console code pages (what is typed arrives
// as UTF-8, the program's 8-bit text) and the terminal's escape sequences on standard output. Nothing
// to do on POSIX.
class ConsoleSetup
{
public:
    ConsoleSetup();
    ~ConsoleSetup();
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;
};

// True when out is a terminal (the progress line then clears what an earlier, longer line left).
bool isTerminal(std::FILE* out);

// The columns of the terminal out is, 0 when it is none or does not say. Asked again at each use: the
// window may be resized while the program runs.
int terminalColumns(std::FILE* out);
