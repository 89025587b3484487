/*
 * Times one answer at a time: requestStarts resets everything, looks and bytes move the clock on,
 * and addTo hands over the result. Byte positions must rise within an answer, as nextSeen only
 * moves forward.
 */
#include "app/run/AnswerClock.h"

#include <algorithm>

void AnswerClock::requestStarts()
{
    start = RunClock::now();
    last = start;
    longestGap = RunClock::duration::zero();
    gapPosition = 0;
    seen.clear();
    nextSeen = 0;
}

void AnswerClock::seenWaiting(uint32_t count)
{
    seen.emplace_back(count, RunClock::now());
}

RunClock::time_point AnswerClock::arrivalOf(uint32_t position)
{
    // Finds the first look that covers the byte: after looks at 3 and 8 bytes, byte 3 (the fourth)
    // takes the second look's time.
    while (nextSeen < seen.size() && seen[nextSeen].first <= position)
        ++nextSeen;
    return nextSeen < seen.size() ? seen[nextSeen].second : RunClock::now();
}

void AnswerClock::byteArrived(uint32_t position)
{
    arrivedAt(position, seen.empty() ? RunClock::now() : arrivalOf(position));
}

void AnswerClock::byteArrivedBy(uint32_t position, RunClock::time_point at)
{
    arrivedAt(position, seen.empty() ? at : std::min(at, arrivalOf(position)));
}

void AnswerClock::arrivedAt(uint32_t position, RunClock::time_point now)
{
    // The wait before byte 0 is no gap. gapPosition 0 means none yet, so the next byte sets one
    // even if no time has passed.
    if (position != 0 && (gapPosition == 0 || now - last > longestGap))
    {
        longestGap = now - last;
        gapPosition = position;
    }
    last = now;
}

void AnswerClock::addTo(AnswerTimes& times) const
{
    times.add(answerUs(), microsecondsOf(longestGap), gapPosition);
}
