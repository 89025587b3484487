/*
 * Narrows the trials by share received, then rate, then p99, and picks the largest timer value
 * among those left.
 */
#include "app/diagnosis/LatencyChoice.h"

#include <algorithm>
#include <cstdio>

namespace
{
// An absolute margin: a best share of 1.0 keeps trials from 0.995 up.
const double shareSlack = 0.005;
// A relative margin: a best rate of 100 keeps 98 and up, a lowest p99 of 10 ms keeps up to 10.2.
const double rateSlack = 0.02;
} // namespace

int bestLatencyValue(const std::vector<LatencyTrial>& trials, std::string& why)
{
    why.clear();
    if (trials.empty())
        return -1;
    double bestShare = 0.0;
    for (const LatencyTrial& t : trials)
        bestShare = std::max(bestShare, t.share);
    // Only trials that passed the share test count, so a fast one that loses answers cannot raise
    // the bar.
    double bestRate = 0.0;
    for (const LatencyTrial& t : trials)
        if (t.share >= bestShare - shareSlack)
            bestRate = std::max(bestRate, t.answersPerSec);
    const auto equalRate = [&](const LatencyTrial& t)
    { return t.share >= bestShare - shareSlack && t.answersPerSec >= bestRate * (1.0 - rateSlack); };
    double lowestP99 = -1.0;
    for (const LatencyTrial& t : trials)
        if (equalRate(t) && (lowestP99 < 0 || t.p99Ms < lowestP99))
            lowestP99 = t.p99Ms;
    const LatencyTrial* best = nullptr;
    for (const LatencyTrial& t : trials)
        if (equalRate(t) && t.p99Ms <= lowestP99 * (1.0 + rateSlack) &&
            (best == nullptr || t.timerMs > best->timerMs))
            best = &t;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%d ms: %.1f answers/s (the most within 2 %%), p99 %.3f ms (the lowest within 2 %%), %.1f "
                  "%% received",
                  best->timerMs, best->answersPerSec, best->p99Ms, best->share * 100.0);
    why = text;
    return best->timerMs;
}
