#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/RunTypes.h"
#include "app/run/TestParams.h"
#include "app/run/WireLimit.h"

#include <cstdint>

// "Empty read result:" and one message with a row "p;count" per position.
void logEmptyReadTable(const uint32_t* table, uint32_t count);

// The parameter report: "TEST PARAMS" and one message per parameter.
void logTestParams(const TestParams& params);

// After the parameter report of a scripted run: the command's bytes in hex, when one of them does not print
// (a control character such as a line end), which the command's own line cannot show.
void logCommandBytes(const TestParams& params);

// After the parameter report of a run bounded by time (--duration): "\tduration: S s", since its
// sampleCount is then no count the run was given.
void logDuration(uint64_t durationMs);

// The line after a stop: "Run interrupted: N of M requests sent", and for a run bounded by time how far
// it went ("in T s of S s"; no count where the time alone bounded it).
void logInterrupted(const TestParams& params, const RunRecord& record);

// The result report: "TEST RESULT", the four counters and the rate.
void logTestResult(const TestResult& result);

// The answer-time report: "ANSWER TIME", the count, min, mean, median, 90th and 99th percentile and max
// in ms, and the longest gap inside an answer with the byte it came before.
void logAnswerTimes(const AnswerTimes& times);

// The LINK section (chart/LinkSection.h): the line speed, the reader, the wire limit and the share of it
// the run reached; whether the run kept in step, and its counts of that (StepCounts).
void logLink(const LinkFigures& link);

// The received answers' times after the answer-time report, for the chart (chart/AnswerTimeLog.h): the
// title and one message of rows "microseconds;count", one per bucket of the bounded histogram in use.
void logAnswerTimeHistogram(const AnswerTimes& times);

// After the LINK section, only when dropped answers came whole after all: "N dropped answers came whole
// up to X ms later: -b B would have kept them".
void logLateAnswers(const StepCounts& step);

// The dialogue's one line, only when requests went out while bytes of an earlier answer were waiting:
// "Out of step: N requests were sent while bytes of an earlier answer were waiting, ...". Nothing
// otherwise, so the dialogue's log stays as it was.
void logOutOfStepSeen(const RunRecord& record);

// The line-error report of a scripted run: "LINE ERRORS" and one message per counter ("\tframing: N",
// "\toverrun: N", "\tparity: N", "\tbreak: N", "\tbuffer overrun: N"), or, where the driver keeps no
// counters, "\tnot counted: the driver keeps no error counters for this port" (or, when they could be
// read at the opening only, "\tnot counted: the counters could not be read at the end of the run").
void logLineErrors(const RunRecord& record);

// The dialogue's one line, only when a counter moved: "Line errors during the run: framing N, overrun
// N, parity N, break N, buffer overrun N". Nothing otherwise, so the dialogue's log stays as it was.
void logLineErrorsMoved(const RunRecord& record);

// The outage report of a run that rides out a port that goes away: "PORT OUTAGES", the count, the
// seconds gone in all, and the received answers per second over the time the port was there.
void logOutages(const RunRecord& record);
