#pragma once

#include "app/export/Metrics.h"
#include "chart/LatencyHistogram.h"

#include <string>

struct IntervalRecord;

// The metrics of a run as it goes, from its events: the counters are the sums of its intervals (which add
// up to the run's totals), the gauges the last interval's, the histogram every timed answer. A listener
// of the run calls these and writes figures() to its MetricsFile at each interval's end, when the port
// goes and comes back, and at the end. Bounded whatever the run's length.
class RunMetrics
{
public:
    // wireLimitPerSec: the most answers per second the line allows (0: none), for the share.
    RunMetrics(std::string port, std::string adapter, std::string label, double wireLimitPerSec);

    void answerTimed(uint64_t us);
    void intervalEnded(const IntervalRecord& interval);
    // The port went away: up 0 and no interval figures until it is back.
    void portGone();
    void portBack();

    // The figures so far; their answerTimes is this object's histogram, so they are used while it lives.
    MetricsFigures figures() const;

private:
    MetricsFigures sums;
    LatencyHistogram times;
    double wireLimitPerSec;
    double lastOutageStart = -1;
    bool lineErrorsSeen = false;
};
