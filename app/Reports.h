#pragma once

#include "app/TestParams.h"

// The parameter report: "TEST PARAMS" and one message per parameter.
void logTestParams(const TestParams& params);

// The result report: "TEST RESULT", the four counters and the rate.
void logTestResult(const TestResult& result);
