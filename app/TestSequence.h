#pragma once

#include "app/SerialTestRun.h"

#include <cstdio>

// The run as the program makes it, in both modes: on the serial port named in params, with the adapter
// behind it looked up among the system's ports, and the stop signals caught while it runs (the first one
// ends the answer in progress at its next empty read; see StopSignal). settings' ports and stop are set
// here.
RunEnd runAsTheProgram(const TestParams& params, TestResult& result, RunSettings settings, RunRecord& record);

// One pass of the classic dialogue: the prompts on out, answers from in, the run on the chosen port
// (progress lines on out), and the parameter and result reports when the run took place. Gives the exit
// status: 0, or 128 + N when stop signal N ended the run (the program then ends without waiting for
// ENTER).
int runTestSequence(std::FILE* in, std::FILE* out);
