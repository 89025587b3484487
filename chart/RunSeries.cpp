#include "chart/RunSeries.h"

void RunSeries::addInterval(const IntervalLine& interval)
{
    thinning.addTo(intervals, interval);
    intervalsPerPoint = thinning.perPoint();
}

void RunSeries::portGone(double atSec)
{
    if (outages.size() < maxOutages)
        outages.push_back({atSec, 0.0, true});
}

void RunSeries::portBack(double seconds, bool back)
{
    // Only the outage still open and of no known length: a second "back" for one outage changes nothing.
    if (outages.empty() || !outages.back().open || outages.back().seconds != 0)
        return;
    outages.back().seconds = seconds;
    outages.back().open = !back;
}
