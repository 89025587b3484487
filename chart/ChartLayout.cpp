#include "chart/ChartLayout.h"
#include "chart/AnswerTimeLog.h"
#include "chart/ChartLegend.h"
#include "chart/StallChart.h"
#include "chart/SvgText.h"

#include <algorithm>
#include <cmath>

namespace chart
{

namespace
{

// The step of the count axis: the smallest of 1, 2, 5, 10, 20, 50, ... that needs at most six steps
// to reach the largest value.
uint64_t countStep(uint64_t largest)
{
    for (uint64_t magnitude = 1;; magnitude *= 10)
        for (uint64_t m : {1, 2, 5})
            if ((largest + m * magnitude - 1) / (m * magnitude) <= 6 || magnitude > UINT64_MAX / 100)
                return m * magnitude;
}

// Sums per bin of positions, per run.
std::vector<std::vector<uint64_t>> binSums(const std::vector<RunSeries>& runs, std::size_t binWidth)
{
    std::vector<std::vector<uint64_t>> bins;
    for (const RunSeries& run : runs)
    {
        std::vector<uint64_t> sums((run.emptyReads.size() + binWidth - 1) / binWidth, 0);
        for (std::size_t p = 0; p < run.emptyReads.size(); ++p)
            sums[p / binWidth] += run.emptyReads[p];
        bins.push_back(std::move(sums));
    }
    return bins;
}

// About 12 pixels a bar where that fits the usual width; many bars get a wider plot rather than bars
// too thin to see (at least 3 pixels each, up to widestPlot).
double plotWidthFor(std::size_t slots, std::size_t seriesCount)
{
    const double bars = static_cast<double>(slots * seriesCount);
    return std::clamp(static_cast<double>(slots) * (static_cast<double>(seriesCount) * 12 + 6), minPlotWidth,
                      std::clamp(bars * 3 / 0.8, maxPlotWidth, widestPlot));
}

// The answer-time panel's scales: every time and line drawn, and the largest share of a run's answers in
// one row of the panel.
void layoutTimes(ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    double largest = 0;
    for (const RunSeries& run : runs)
    {
        if (!run.timed)
            continue;
        layout.timesShown = true;
        // Up to the slowest answer, but no further than twice the 99th percentile: a few answers stuck for a
        // second would squeeze the spread of all others into one row. Those above are counted in a note.
        const double slowest = static_cast<double>(run.answerTimes.maxUs()) / 1000.0;
        const double p99 = static_cast<double>(run.answerTimes.percentileUs(99)) / 1000.0;
        largest = std::max(largest, std::min(slowest, std::max(2 * p99, wireTimeMs(run) * 1.5)));
        for (double ms : {run.medianMs, run.p99Ms, wireTimeMs(run)})
            if (std::isfinite(ms))
                largest = std::max(largest, ms);
    }
    // Beyond any time of 64-bit microseconds: what a damaged log might claim stays on a finite scale.
    largest = std::min(largest, maxTimeMs);
    layout.timeStep = timeStep(largest);
    layout.timeTop = std::max(layout.timeStep, std::ceil(largest / layout.timeStep - 1e-9) * layout.timeStep);
    for (const RunSeries& run : runs)
        if (run.timed)
            for (double share : rowShares(run, layout.timeTop))
                layout.shareTop = std::max(layout.shareTop, share);
}

// The seconds one point of a run's timeline covers: from the end of the point before (0 for the first).
double pointSeconds(const std::vector<IntervalLine>& points, std::size_t i)
{
    return points[i].endSec - (i == 0 ? 0.0 : points[i - 1].endSec);
}

} // namespace

// The step of the time axis: the smallest of ..., 0.1, 0.2, 0.5, 1, 2, 5, 10, ... ms that needs at most
// six steps to reach the largest value.
double timeStep(double largest)
{
    for (double magnitude = 0.001;; magnitude *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (largest / (m * magnitude) <= 6.0 + 1e-9)
                return m * magnitude;
}

// One answer's time on the wire: the request's and the answer's bytes at 10 bits each (8N1).
double wireTimeMs(const RunSeries& run)
{
    const double rate = run.baudRate > 0 ? run.baudRate : static_cast<double>(defaultLogBaudRate);
    return (static_cast<double>(run.requestBytes) + static_cast<double>(run.answerBytes)) * 10.0 * 1000.0 /
           rate;
}

std::vector<double> rowShares(const RunSeries& run, double timeTop)
{
    std::vector<double> shares(timeRows, 0.0);
    const double total = static_cast<double>(run.answerTimes.count());
    if (total == 0 || timeTop <= 0)
        return shares;
    for (const LatencyHistogram::Bucket& b : run.answerTimes.buckets())
    {
        const double ms = (static_cast<double>(b.lowUs) + static_cast<double>(b.highUs)) / 2000.0;
        const std::size_t row =
            std::min(timeRows - 1, static_cast<std::size_t>(std::max(0.0, ms / timeTop * timeRows)));
        shares[row] += static_cast<double>(b.count) / total;
    }
    return shares;
}

// The answers per second of one point; false where it gives none: a point of no time, or the last point of
// a run that ended just after an interval's end (one answer in its 2 ms would read 500 answers/s).
bool pointRate(const std::vector<IntervalLine>& points, std::size_t i, double& rate)
{
    const double seconds = pointSeconds(points, i);
    const bool endPiece = i != 0 && i + 1 == points.size() && seconds < 0.5 * pointSeconds(points, i - 1);
    if (seconds <= 0 || endPiece)
        return false;
    rate = static_cast<double>(points[i].received) / seconds;
    return true;
}

namespace
{

// The timeline's scales: the longest run's time, the highest rate, the most drops of one point, the slowest
// answer of one point.
void layoutTimeline(ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    double longest = 0;
    double largestMs = 0;
    double fastest = 0;
    for (const RunSeries& run : runs)
        for (std::size_t i = 0; i < run.intervals.size(); ++i)
        {
            const IntervalLine& p = run.intervals[i];
            layout.timelineShown = true;
            longest = std::max(longest, p.endSec);
            if (double rate = 0; pointRate(run.intervals, i, rate))
                fastest = std::max(fastest, rate);
            layout.dropTop = std::max(layout.dropTop, p.dropped);
            if (std::isfinite(p.maxMs))
                largestMs = std::max(largestMs, std::min(p.maxMs, maxTimeMs));
        }
    layout.tTop = std::max(1.0, std::ceil(longest));
    const double rateStep = timeStep(std::max(fastest, 1.0));
    layout.rateTop = std::max(rateStep, std::ceil(fastest / rateStep - 1e-9) * rateStep);
    const double msStep = timeStep(std::max(largestMs, 0.001));
    layout.bandTop = std::max(msStep, std::ceil(largestMs / msStep - 1e-9) * msStep);
}

} // namespace

ChartLayout layoutChart(const std::vector<RunSeries>& runs)
{
    ChartLayout layout;
    for (const RunSeries& run : runs)
        layout.positions = std::max(layout.positions, run.emptyReads.size());
    layout.binWidth = chartBinWidth(layout.positions);
    layout.slots = std::max<std::size_t>(1, (layout.positions + layout.binWidth - 1) / layout.binWidth);
    layout.seriesCount = std::max<std::size_t>(1, runs.size());

    // The largest sum sets the scale.
    layout.bins = binSums(runs, layout.binWidth);
    uint64_t largest = 0;
    for (const std::vector<uint64_t>& sums : layout.bins)
        for (uint64_t s : sums)
            largest = std::max(largest, s);
    layout.step = countStep(largest);
    layout.top = std::max<uint64_t>(layout.step, (largest + layout.step - 1) / layout.step * layout.step);

    layout.plotWidth = plotWidthFor(layout.slots, layout.seriesCount);
    layout.slotWidth = layout.plotWidth / static_cast<double>(layout.slots);
    layout.gap = layout.slotWidth * 0.2;
    layout.barWidth = (layout.slotWidth - layout.gap) / static_cast<double>(layout.seriesCount);

    double legendWidth = 0;
    for (const RunSeries& run : runs)
    {
        layout.legend.push_back(legendText(run, legendPortChars));
        legendWidth =
            std::max(legendWidth, 2 * legendLeft + 22 +
                                      static_cast<double>(charCount(layout.legend.back())) * legendCharWidth);
    }
    layoutTimes(layout, runs);
    layoutTimeline(layout, runs);
    layout.width = std::ceil(std::max(plotLeft + layout.plotWidth + rightMargin, legendWidth));
    layout.height = std::ceil(layout.legendBase() + legendRow * static_cast<double>(runs.size()) + 12);
    return layout;
}

} // namespace chart
