#pragma once

#include <cstdio>

// Makes sure standard input, output and error are open (on the null device where they were closed)
// before anything else opens a file, so the log file cannot take one of their numbers and receive
// the prompts or the console's copy of the log.
void ensureStandardStreams();

// True when out is a terminal (the progress line then clears what an earlier, longer line left).
bool isTerminal(std::FILE* out);
