#pragma once

#include <cstdio>

// One pass of the classic dialogue: the prompts on out, answers from in, the run on the chosen port
// (progress lines on out), and the parameter and result reports when the run took place. Gives the exit
// status: 0, or 128 + N when stop signal N ended the run (the program then ends without waiting for
// ENTER), or 2 when the answers are UTF-16 text (said in the log; no run).
int runTestSequence(std::FILE* in, std::FILE* out);

// The classic dialogue as the program runs it: one pass, then, unless a stop signal ended the run,
// "Test finished! Press ENTER to exit!" and the wait for a key on in. Gives runTestSequence's status.
int runClassicDialogue(std::FILE* in, std::FILE* out);
