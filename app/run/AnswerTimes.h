#pragma once

#include <cstdint>
#include <vector>

// How long the received answers of a run took, each from the start of its request's write to the
// arrival of its last byte (microseconds, monotonic clock), and the longest gap between two consecutive
// bytes inside one answer.
class AnswerTimes
{
public:
    // One received answer: its time, and its longest gap before the byte at gapPosition (0: no gap,
    // an answer of one byte).
    // Taken as the answer to the request of its own number (no answer dropped before it).
    void add(uint64_t answerUs, uint64_t gapUs, uint32_t gapPosition);
    // The same for the answer to request number request (counted from 0).
    void add(uint64_t answerUs, uint64_t gapUs, uint32_t gapPosition, uint32_t request);

    // Every answer's time, in the order of the answers.
    const std::vector<uint64_t>& times() const { return answerUs; }
    // The request each of those answers answered, in the same order.
    const std::vector<uint32_t>& requests() const { return requestOf; }

    struct Summary
    {
        uint64_t count = 0;
        uint64_t minUs = 0;
        double meanUs = 0;
        // The median is the mean of the two middle times for an even count; the percentiles are the
        // nearest rank (the smallest time that at least that share of the answers does not exceed).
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
    std::vector<uint64_t> answerUs;
    std::vector<uint32_t> requestOf;
    uint64_t longestGapUs = 0;
    uint32_t gapPosition = 0;
    uint64_t gapAnswer = 0;
};
