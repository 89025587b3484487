#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/RunClock.h"

#include <cstdint>
#include <utility>
#include <vector>

// When answers are timed: the start of the request in progress, the arrival of its last byte and the
// longest gap between two of its bytes. Read once per byte that arrives, never per empty read.
class AnswerClock
{
public:
    void requestStarts();
    // The answer's first count bytes were seen waiting in the driver's queue now, before they are read (a
    // look during the wait after the request): they arrived by now, however much later they are read.
    void seenWaiting(uint32_t count);
    // Byte number position (from 0) of the answer has been read, now: it arrived now, or when it was seen.
    void byteArrived(uint32_t position);
    // The same for a byte read in a batch, which arrived by at (or when it was seen, if that was earlier).
    void byteArrivedBy(uint32_t position, RunClock::time_point at);
    void addTo(AnswerTimes& times) const;
    // From the request's start to the last byte so far.
    uint64_t answerUs() const { return microsecondsOf(last - start); }

private:
    RunClock::time_point arrivalOf(uint32_t position);
    void arrivedAt(uint32_t position, RunClock::time_point when);

    RunClock::time_point start;
    RunClock::time_point last;
    // The looks that saw more bytes waiting: (bytes, when), rising; reused for every answer.
    std::vector<std::pair<uint32_t, RunClock::time_point>> seen;
    std::size_t nextSeen = 0;
    RunClock::duration longestGap{};
    uint32_t gapPosition = 0;
};
