#pragma once

#include "app/run/AnswerTimes.h"
#include "app/run/RunClock.h"

#include <cstdint>

// When answers are timed: the start of the request in progress, the arrival of its last byte and the
// longest gap between two of its bytes. Read once per byte that arrives, never per empty read.
class AnswerClock
{
public:
    void requestStarts();
    // Byte number position (from 0) of the answer has arrived, now.
    void byteArrived(uint32_t position);
    void addTo(AnswerTimes& times) const;
    // From the request's start to the last byte so far.
    uint64_t answerUs() const { return microsecondsOf(last - start); }

private:
    RunClock::time_point start;
    RunClock::time_point last;
    RunClock::duration longestGap{};
    uint32_t gapPosition = 0;
};
