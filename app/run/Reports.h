#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/TestParams.h"
#include "app/run/WireLimit.h"

#include <cstdint>

// "Empty read result:" and one message with a row "p;count" per position.
void logEmptyReadTable(const uint32_t* table, uint32_t count);

// The parameter report: "TEST PARAMS" and one message per parameter.
void logTestParams(const TestParams& params);

// The result report: "TEST RESULT", the four counters and the rate.
void logTestResult(const TestResult& result);

// The answer-time report: "ANSWER TIME", the count, min, mean, median, 90th and 99th percentile and max
// in ms, and the longest gap inside an answer with the byte it came before.
void logAnswerTimes(const AnswerTimes& times);

// The LINK section (chart/LinkSection.h): the line speed, the reader, the wire limit and the share of it
// the run reached.
void logLink(const LinkFigures& link);
