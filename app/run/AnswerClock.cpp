#include "app/run/AnswerClock.h"

void AnswerClock::requestStarts()
{
    start = RunClock::now();
    last = start;
    longestGap = RunClock::duration::zero();
    gapPosition = 0;
}

void AnswerClock::byteArrived(uint32_t position)
{
    const RunClock::time_point now = RunClock::now();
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
