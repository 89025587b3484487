#pragma once

#include "app/TestParams.h"

#include <cstdint>

// "Empty read result:" and one message with a row "p;count" per position.
void logEmptyReadTable(const uint32_t* table, uint32_t count);

// The parameter report: "TEST PARAMS" and one message per parameter.
void logTestParams(const TestParams& params);

// The result report: "TEST RESULT", the four counters and the rate.
void logTestResult(const TestResult& result);
