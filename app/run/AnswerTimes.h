#pragma once

#include "chart/LatencyHistogram.h"

#include <cstdint>

// How long the received answers of a run took, each from the start of its request's write to the
// arrival of its last byte (microseconds, monotonic clock), and the longest gap between two consecutive
// bytes inside one answer. Bounded: the times go into a histogram of fixed size (three significant
// digits), so a run of any length keeps the same few hundred kilobytes.
class AnswerTimes
{
public:
    // One received answer: its time, and its longest gap before the byte at gapPosition (0: no gap,
    // an answer of one byte).
    void add(uint64_t answerUs, uint64_t gapUs, uint32_t gapPosition);

    // Every answer's time so far.
    const LatencyHistogram& histogram() const { return times; }

    struct Summary
    {
        uint64_t count = 0;
        uint64_t minUs = 0;
        double meanUs = 0;
        // The median is the mean of the two middle times for an even count; the percentiles are the
        // nearest rank (the smallest time that at least that share of the answers does not exceed). Exact
        // below 2.048 ms, within 0.05 % above (LatencyHistogram); min, mean and max are exact.
        double medianUs = 0;
        uint64_t p90Us = 0;
        uint64_t p99Us = 0;
        uint64_t maxUs = 0;
        // The longest gap of all answers (the first where several are as long), and the byte it came
        // before; gapPosition 0 when no answer had two bytes.
        uint64_t longestGapUs = 0;
        uint32_t gapPosition = 0;
        uint64_t gapAnswer = 0; // which received answer, counted from 0
    };
    // All zero for no answers.
    Summary summary() const;

private:
    LatencyHistogram times;
    uint64_t longestGapUs = 0;
    uint32_t gapPosition = 0;
    uint64_t gapAnswer = 0;
};
