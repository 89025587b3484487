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
    // wireLimitPerSec: the most answers per second the line allows (0: none), for the share; scheduled:
    // the run is on a schedule (--rate), whose series it gains.
    RunMetrics(std::string port, std::string adapter, std::string label, double wireLimitPerSec,
               bool scheduled = false);

    void answerTimed(uint64_t us);
    // The run's latency from the slots so far (RunListener::slotsTimed), copied.
    void slotsTimed(const LatencyHistogram& latency);
    void intervalEnded(const IntervalRecord& interval);
    // The port went away: up 0 and no interval figures until it is back.
    void portGone();
    void portBack();

    // The figures so far; their answerTimes is this object's histogram, so they are used while it lives.
    MetricsFigures figures() const;

private:
    // The interval's slots into the counters, its staleness into the gauge.
    void scheduleOf(const IntervalRecord& i);

    MetricsFigures sums;
    LatencyHistogram times;
    LatencyHistogram latency;
    double wireLimitPerSec;
    double lastOutageStart = -1;
    bool lineErrorsSeen = false;
};
