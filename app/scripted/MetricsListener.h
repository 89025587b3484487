#pragma once

#include "app/export/Metrics.h"
#include "app/export/RunMetrics.h"
#include "app/run/RunEvents.h"

#include <memory>
#include <string>

// --metrics: the run's figures for Prometheus (RunMetrics), the file rewritten whole (MetricsFile) when
// the port opens, at every interval's end, when the port goes and comes back, and at the end (the
// counters and the histogram of the whole run, no interval gauges). A file that stops taking writes is
// said at once, once; later updates are still tried, the run goes on with its other outputs, and
// written() says figures were lost (status 1).
class MetricsListener : public RunListener
{
public:
    // label: the unit's --label (empty for none); wireLimitPerSec: the most answers per second the line
    // allows (0: none), for the share; scheduled: the run is on a schedule (--rate).
    MetricsListener(const std::string& path, const std::string& label, double wireLimitPerSec,
                    bool scheduled = false)
        : file(path), path(path), label(label), wireLimitPerSec(wireLimitPerSec), scheduled(scheduled)
    {
    }

    void portOpened(const PortOpenedEvent& e) override;
    void answerEnded(const AnswerEndedEvent& e) override;
    void slotsTimed(const LatencyHistogram& latency) override;
    void intervalEnded(const IntervalRecord& interval) override;
    void portGone(const Outage&) override;
    void portBack(const Outage&) override;
    void runEnded(const RunEndedEvent& e) override;

    bool written() const { return !file.lost(); }

private:
    // The figures, made once the port is known (its name and adapter label every series).
    RunMetrics& figures(const std::string& port, const std::string& adapter);
    // ended: the run is over.
    void update(bool ended = false);

    MetricsFile file;
    std::string path;
    std::string label;
    double wireLimitPerSec;
    bool scheduled;
    std::unique_ptr<RunMetrics> metrics;
};
