#pragma once

#include "chart/IntervalLog.h"

#include <cstddef>
#include <vector>

// Intervals for a chart: at most maxPoints, neighbours merged in pairs (counts added, the extremes kept,
// the median weighted by the answers) whenever one more would pass it. Bounded whatever the run's length.
class ThinnedIntervals
{
public:
    explicit ThinnedIntervals(std::size_t maxPoints = 2048) : maxPoints(maxPoints) {}

    void add(const IntervalLine& interval) { addTo(kept, interval); }
    // The points so far, the last one possibly standing for fewer intervals than the others.
    const std::vector<IntervalLine>& points() const { return kept; }
    // How many intervals of the run each point stands for (a power of two).
    std::size_t perPoint() const { return merged; }

    // The same onto points held elsewhere (a series' own, which grows in place), to which only this
    // object adds.
    void addTo(std::vector<IntervalLine>& points, const IntervalLine& interval);

    // Two neighbouring intervals as one, as the points are merged.
    static IntervalLine join(const IntervalLine& a, const IntervalLine& b);

private:
    std::size_t maxPoints;
    std::size_t merged = 1;
    std::vector<IntervalLine> kept;
    // How many intervals the last point holds while it still collects them (0: every point is whole).
    std::size_t pendingCount = 0;
};
