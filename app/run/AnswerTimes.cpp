/*
 * Keeps the run's longest gap beside a histogram of answer times and copies both into a summary on
 * request.
 */
#include "app/run/AnswerTimes.h"

void AnswerTimes::add(uint64_t answer, uint64_t gapUs, uint32_t position)
{
    // Position 0 marks that no gap is held yet, so even a first gap of 0 us is taken.
    if (position != 0 && (gapPosition == 0 || gapUs > longestGapUs))
    {
        longestGapUs = gapUs;
        gapPosition = position;
        // Read before times.add, the count is this answer's index: 2 for the third.
        gapAnswer = times.count();
    }
    times.add(answer);
}

AnswerTimes::Summary AnswerTimes::summary() const
{
    Summary s;
    if (times.count() == 0)
        return s;
    s.count = times.count();
    s.minUs = times.minUs();
    s.maxUs = times.maxUs();
    s.meanUs = times.meanUs();
    s.medianUs = times.medianUs();
    s.p90Us = times.percentileUs(90);
    s.p99Us = times.percentileUs(99);
    s.longestGapUs = longestGapUs;
    s.gapPosition = gapPosition;
    s.gapAnswer = gapAnswer;
    return s;
}
