#pragma once

#include "chart/RunSeries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where everything of the chart goes, computed once from the runs: the panels' places and scales.
namespace chart
{

// Layout in pixels.
inline constexpr double leftMargin = 92;
inline constexpr double rightMargin = 32;
inline constexpr double plotTop = 84;
inline constexpr double plotHeight = 360;
inline constexpr double minPlotWidth = 680;
inline constexpr double maxPlotWidth = 1200;
inline constexpr double widestPlot = 1800;
inline constexpr double plotLeft = leftMargin;
inline constexpr double plotBottom = plotTop + plotHeight;
inline constexpr double legendGap = 72; // from the plot's bottom edge to the legend's first line
inline constexpr double legendRow = 22;
inline constexpr double legendLeft = 24;
// Each further panel begins this far under what is above it (its title above its top edge).
inline constexpr double panelGap = 80;
// The answer-time panel of timed runs, under the legend; its key (a line per run) under its axis name.
inline constexpr double timesHeight = 220;
inline constexpr double keyGap = 70;
inline constexpr double keyRow = 20;
// The timeline of runs with intervals, under the panels above it: answers per second with the drops of each
// interval in a strip under it, then the answer-time bands; outages shaded across all three.
inline constexpr double rateHeight = 150;
inline constexpr double dropHeight = 44;
inline constexpr double bandsGap = 30;
inline constexpr double bandsHeight = 150;
inline constexpr double dropGap = 18;
inline constexpr double timelineHeight = rateHeight + dropGap + dropHeight + bandsGap + bandsHeight;
// Runs on a schedule (--rate) add a strip under the answer-time bands: the latency from the slots, with
// the intervals that missed slots marked under it.
inline constexpr double latencyHeight = 150;
inline constexpr double maxTimeMs = 1e17;
// About how wide a character of the 13-pixel legend font is: the image is made wide enough for the
// longest legend line.
inline constexpr double legendCharWidth = 7.4;
// Port names longer than this are cut in the legend (and in a bar's tooltip, to 40).
inline constexpr std::size_t legendPortChars = 100;

// Everything the drawing needs from the runs, computed once.
struct ChartLayout
{
    std::size_t positions = 0; // of the longest run
    std::size_t binWidth = 1;
    std::size_t slots = 1;       // places along the position axis; at least one, as widths divide by it
    std::size_t seriesCount = 1; // bars side by side in a place; at least one, likewise
    std::vector<std::vector<uint64_t>> bins;
    uint64_t step = 1; // of the count axis
    uint64_t top = 1;  // the count at the plot's top edge
    double plotWidth = 0;
    double slotWidth = 0;
    double gap = 0; // between the slots
    double barWidth = 0;
    std::vector<std::string> legend; // one line per run, already escaped
    double width = 0;
    double height = 0;
    // The legend's first line, right under the bars whose colours it names.
    double legendBase = 0;
    // The answer-time panel: shown when a run is timed; times from 0 to timeTop ms in steps of timeStep
    // upwards, the percentile across on a scale of 1/(1-p), 0 % to 1 - 10^-decades (2: 99 %, 3: 99.9 %).
    bool timesShown = false;
    double timeStep = 1;
    double timeTop = 1;
    int decades = 2;
    double timesTop = 0;
    double timesBottom = 0;
    double timesKeyBase = 0;

    double yOf(uint64_t value) const
    {
        return plotBottom - static_cast<double>(value) / static_cast<double>(top) * plotHeight;
    }
    double xOfPercentile(double p) const
    {
        // 1 - p below 10^-decades is at the right edge (p = 1, the slowest answer, among them).
        const double tail = std::max(1.0 - p, 0.0);
        const double x =
            tail <= 0 ? decades : std::clamp(-std::log10(tail), 0.0, static_cast<double>(decades));
        return plotLeft + x / decades * plotWidth;
    }
    double yOfMs(double ms) const
    {
        return timesBottom - std::clamp(ms, 0.0, timeTop) / timeTop * timesHeight;
    }
    // The timeline: shown when a run has intervals; time from 0 to tTop seconds.
    bool timelineShown = false;
    double tTop = 1;
    double rateTop = 1;
    uint64_t dropTop = 1;
    double bandTop = 1;
    // The latency strip: shown when a run was on a schedule; latency from 0 to latencyTop ms.
    bool latencyShown = false;
    double latencyTop = 1;
    uint64_t missedTop = 1; // the most slots one point missed
    double timelineTopY = 0;
    double timelineKeyBase = 0;
    std::size_t timelineAbsent = 0; // runs drawn in no timeline beside runs that are: a note each under the key
    double timelineTop() const { return timelineTopY; }
    // The timeline's strips from its top edge to its time axis.
    double timelineStrips() const { return timelineHeight + (latencyShown ? bandsGap + latencyHeight : 0.0); }
    double xOfSec(double t) const { return plotLeft + std::clamp(t / tTop, 0.0, 1.0) * plotWidth; }
};

ChartLayout layoutChart(const std::vector<RunSeries>& runs);

// The step of a time axis: the smallest of ..., 0.1, 0.2, 0.5, 1, 2, 5, 10, ... that needs at most six
// steps to reach the largest value.
double timeStep(double largest);

// One answer's time on the wire: the request's and the answer's bytes at 10 bits each (8N1).
double wireTimeMs(const RunSeries& run);

// A run's answers per second at each point of its timeline, over a window of about rateWindowAnswers
// answers around the point (an interval holds a whole number of answers: a steady 18.5/s is 18 and 19 by
// turns); no value (NaN) where it gives none: a point of no time, or the last point of a run that ended
// just after an interval's end.
inline constexpr double rateWindowAnswers = 64;
std::vector<double> smoothedRates(const RunSeries& run);

} // namespace chart
