#include "app/scripted/MetricsListener.h"

#include "app/ConsoleFilter.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

RunMetrics& MetricsListener::figures(const std::string& port, const std::string& adapter)
{
    if (!metrics)
        metrics = std::make_unique<RunMetrics>(port, adapter, label, wireLimitPerSec, scheduled);
    return *metrics;
}

void MetricsListener::update(bool ended)
{
    if (!metrics)
        return;
    MetricsFigures figures = metrics->figures();
    // Once the run is over nothing is measured now: the interval gauges go rather than stay stale (the
    // last interval, cut short by the end, would also give a rate of a few answers over a sliver).
    if (ended)
        figures.interval = false;
    if (file.update(figures) != OutputWrite::JustFailed)
        return;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the metrics to %s: %s; the run goes on without them"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(file.reason().c_str()).wc_str());
}

void MetricsListener::portOpened(const PortOpenedEvent& e)
{
    figures(e.port, e.adapterKnown ? adapterLabel(e.adapter) : std::string());
    update();
}

void MetricsListener::answerEnded(const AnswerEndedEvent& e)
{
    if (metrics && e.timed)
        metrics->answerTimed(e.answerUs);
}

void MetricsListener::slotsTimed(const LatencyHistogram& latency)
{
    if (metrics)
        metrics->slotsTimed(latency);
}

void MetricsListener::intervalEnded(const IntervalRecord& interval)
{
    if (!metrics)
        return;
    metrics->intervalEnded(interval);
    update();
}

void MetricsListener::portGone(const Outage&)
{
    if (!metrics)
        return;
    metrics->portGone();
    update();
}

void MetricsListener::portBack(const Outage&)
{
    if (!metrics)
        return;
    metrics->portBack();
    update();
}

void MetricsListener::runEnded(const RunEndedEvent& e)
{
    RunMetrics& m = figures(e.params.port, std::string());
    // A port that never opened, or that reported only errors at the end, is not there: up 0.
    if (!tookPlace(e.record.end) || e.record.end == RunEnd::EndedOnErrors)
        m.portGone();
    update(true);
}
