#pragma once

#include "chart/LatencyHistogram.h"

#include <cstdint>
#include <string>
#include <vector>

// The texts of a timed run's log that serialtest writes and the chart's log reader reads back, kept here
// so that writer and reader cannot drift apart.
//
// After the answer-time report comes every received answer's time: the message answerTimesTitle, then
// one message of rows "request;microseconds", one row per received answer in request order (the request
// counted from 0, so a dropped answer leaves its number out), each row ending in a line feed. A run that
// received no answer has the title and one empty line. The classic dialogue's log has neither.
extern const char* const answerTimesTitle;

// The rows message for the answers given: requests[i] and answerUs[i] belong to one answer (the shorter
// of the two sets how many rows there are).
std::string answerTimeRows(const std::vector<uint32_t>& requests, const std::vector<uint64_t>& answerUs);

// One row as answerTimeRows writes it: decimal digits without sign or leading zeros, the request within
// 32 bits, the time within 64. False for anything else.
bool parseAnswerTimeRow(const std::string& row, uint32_t& request, uint64_t& answerUs);

// A scripted run's log holds its answer times bounded instead: the message answerHistogramTitle, then
// one message of rows "microseconds;count", one row per bucket of the run's histogram that holds answers,
// the smallest time of the bucket first, rising (one empty line for none). Older logs list every
// answer's time (answerTimesTitle above); both read into the same histogram.
extern const char* const answerHistogramTitle;

// The rows message of a histogram's buckets in use.
std::string answerHistogramRows(const LatencyHistogram& times);

// One row as answerHistogramRows writes it, by the rule of parseAnswerTimeRow (the count within 64 bits
// and not 0). False for anything else.
bool parseAnswerHistogramRow(const std::string& row, uint64_t& us, uint64_t& count);

// The line rate of the run, where the parameter report holds it: the field "\tbaudRate: N". Logs
// without it are of runs at defaultLogBaudRate.
extern const char* const baudRateField;
const uint32_t defaultLogBaudRate = 19200;
