#include "chart/ChartLayout.h"
#include "chart/AnswerTimePanel.h"
#include "chart/AnswerTimeLog.h"
#include "chart/ChartLegend.h"
#include "chart/StallChart.h"
#include "chart/SvgText.h"
#include "chart/TimelinePanel.h"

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

// The answer-time panel's scales: every time and line drawn, and how far the percentiles go.
void layoutTimes(ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    double largest = 0;
    for (const RunSeries& run : runs)
    {
        if (!run.timed)
            continue;
        layout.timesShown = true;
        // Up to the slowest answer, but no further than twice the 99th percentile: a few answers stuck for a
        // second would squeeze the spread of all others into a flat line. Those above are counted in a note.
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
    // Across, as far as the most answers of a run tell apart: 99.9 % needs a thousand of them.
    for (const RunSeries& run : runs)
        if (run.timed && run.answerTimes.count() > 1)
            layout.decades =
                std::max(layout.decades,
                         std::min(7, static_cast<int>(std::ceil(
                                         std::log10(static_cast<double>(run.answerTimes.count())) - 1e-9))));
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

// Whether point i is the last of a run that ended just after an interval's end: one answer in its 2 ms
// would read 500 answers/s.
bool endPiece(const std::vector<IntervalLine>& points, std::size_t i)
{
    return i != 0 && i + 1 == points.size() && pointSeconds(points, i) < 0.5 * pointSeconds(points, i - 1);
}

std::vector<double> smoothedRates(const RunSeries& run)
{
    const std::vector<IntervalLine>& points = run.intervals;
    std::vector<double> rates(points.size(), std::nan(""));
    if (points.empty())
        return rates;
    uint64_t answers = 0;
    for (const IntervalLine& p : points)
        answers += p.received;
    const double length = points.back().endSec;
    // The window: the time of about rateWindowAnswers answers at the run's mean rate, at most half the run.
    const double window =
        answers == 0 || length <= 0
            ? 0.0
            : std::min(rateWindowAnswers * length / static_cast<double>(answers), length / 2);
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (pointSeconds(points, i) <= 0 || endPiece(points, i))
            continue;
        // Grown by turns to either side until it spans the window, but not into an interval the port was gone
        // in (unless the point is one): an outage's dip stays as deep as it was.
        const auto apart = [&](std::size_t k) { return points[k].outage != points[i].outage; };
        std::size_t first = i;
        std::size_t last = i;
        const auto span = [&] { return points[last].endSec - (first == 0 ? 0.0 : points[first - 1].endSec); };
        bool canBack = true;
        bool canOn = true;
        for (bool back = true; span() < window && (canBack || canOn); back = !back)
        {
            canBack = canBack && first > 0 && !apart(first - 1);
            canOn = canOn && last + 1 < points.size() && !apart(last + 1);
            if (back && canBack)
                --first;
            else if (!back && canOn)
                ++last;
        }
        uint64_t received = 0;
        for (std::size_t k = first; k <= last; ++k)
            received += points[k].received;
        if (span() > 0)
            rates[i] = static_cast<double>(received) / span();
    }
    return rates;
}

namespace
{

// The timeline's scales: the longest run's time, the highest rate, the most drops of one point, the slowest
// answer of one point.
void layoutTimeline(ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    double longest = 0;
    double largestMs = 0;
    double latestMs = 0; // the largest latency from a slot
    double fastest = 0;
    for (const RunSeries& run : runs)
    {
        for (const double rate : smoothedRates(run))
            if (std::isfinite(rate))
                fastest = std::max(fastest, rate);
        for (std::size_t i = 0; i < run.intervals.size(); ++i)
        {
            const IntervalLine& p = run.intervals[i];
            layout.timelineShown = true;
            longest = std::max(longest, p.endSec);
            layout.dropTop = std::max(layout.dropTop, p.dropped);
            if (std::isfinite(p.maxMs))
                largestMs = std::max(largestMs, std::min(p.maxMs, maxTimeMs));
            layout.latencyShown = layout.latencyShown || p.scheduled;
            if (p.scheduled && p.schedule.latencyCount != 0 && std::isfinite(p.schedule.latencyMaxMs))
                latestMs = std::max(latestMs, std::min(p.schedule.latencyMaxMs, maxTimeMs));
            if (p.scheduled)
                layout.missedTop = std::max(layout.missedTop, p.schedule.missed);
        }
    }
    layout.tTop = std::max(1.0, std::ceil(longest));
    const double rateStep = timeStep(std::max(fastest, 1.0));
    layout.rateTop = std::max(rateStep, std::ceil(fastest / rateStep - 1e-9) * rateStep);
    const double msStep = timeStep(std::max(largestMs, 0.001));
    layout.bandTop = std::max(msStep, std::ceil(largestMs / msStep - 1e-9) * msStep);
    // The latency is never below the answer time: its scale reaches the bands' at least.
    latestMs = std::max(latestMs, largestMs);
    const double latencyStep = timeStep(std::max(latestMs, 0.001));
    layout.latencyTop = std::max(latencyStep, std::ceil(latestMs / latencyStep - 1e-9) * latencyStep);
}

// The panels one under the other, each legend or key right under the panel it explains.
void placePanels(ChartLayout& layout, std::size_t runs)
{
    const double rows = static_cast<double>(std::max<std::size_t>(runs, 1) - 1);
    layout.legendBase = plotBottom + legendGap;
    double bottom = layout.legendBase + legendRow * rows;
    if (layout.timesShown)
    {
        layout.timesTop = bottom + panelGap;
        layout.timesBottom = layout.timesTop + timesHeight;
        layout.timesKeyBase = layout.timesBottom + keyGap;
        bottom = layout.timesKeyBase + keyRow * rows;
    }
    if (layout.timelineShown)
    {
        layout.timelineTopY = bottom + panelGap;
        layout.timelineKeyBase = layout.timelineTopY + layout.timelineStrips() + keyGap;
        bottom = layout.timelineKeyBase + keyRow * static_cast<double>(layout.timelineAbsent);
    }
    layout.height = std::ceil(bottom + 22);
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
    if (layout.timelineShown)
        legendWidth = std::max(legendWidth, timelineKeyWidth(layout.latencyShown));
    const std::vector<std::string> absent = timelineAbsentNotes(runs);
    layout.timelineAbsent = absent.size();
    for (const std::string& note : absent)
        legendWidth =
            std::max(legendWidth, 2 * legendLeft + static_cast<double>(charCount(note)) * legendCharWidth);
    for (const RunSeries& run : runs)
        if (layout.timesShown)
            legendWidth = std::max(legendWidth,
                                   2 * legendLeft + 22 +
                                       static_cast<double>(charCount(answerKeyText(run))) * legendCharWidth);
    layout.width = std::ceil(std::max(plotLeft + layout.plotWidth + rightMargin, legendWidth));
    placePanels(layout, runs.size());
    return layout;
}

} // namespace chart
