#pragma once

#include <cstdio>

// One pass of the program: the dialogue (prompts on out, answers from in), the run on the chosen port,
// and the parameter and result reports when the run took place.
void runTestSequence(std::FILE* in, std::FILE* out);
