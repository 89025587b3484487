#include "app/run/AnswerClock.h"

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
    while (nextSeen < seen.size() && seen[nextSeen].first <= position)
        ++nextSeen;
    return nextSeen < seen.size() ? seen[nextSeen].second : RunClock::now();
}

void AnswerClock::byteArrived(uint32_t position)
{
    const RunClock::time_point now = seen.empty() ? RunClock::now() : arrivalOf(position);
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
