/*
 * Draws the runs over time as strips stacked on one time axis: answer rate, drops, answer times
 * and, when the layout has it, schedule latency. appendTimeline writes the title and value axes,
 * then the runs that have intervals, then the time axis, the key and the notes on runs left out.
 * SVG paints in document order, so the grid lines end up under the curves. Scales come from
 * ChartLayout, while the strips' edges are worked out in both appendTimeline and
 * appendTimelineRun, which have to agree.
 */
#include "chart/TimelinePanel.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <algorithm>
#include <cmath>

namespace chart
{

namespace
{

// One strip of the timeline: its top edge and height in pixels, and the value at its top edge.
struct Strip
{
    double topY;
    double height;
    double top;
    double bottomY() const { return topY + height; }
};

// A value axis on the left of a timeline strip from 0 to its top, about five grid lines, with its name.
void appendTimelineAxis(std::string& svg, const ChartLayout& layout, const Strip& strip,
                        const std::string& name)
{
    const double plotTopY = strip.topY;
    const double height = strip.height;
    // Has to be above 0, since the grid's y values are divided by it.
    const double top = strip.top;
    // A short plot gets its bottom and top only, so that its labels never touch.
    const double step = height >= 100 ? timeStep(top) : top;
    const double right = plotLeft + layout.plotWidth;
    svg += "<g class=\"timeline-y-axis\" font-size=\"12\" text-anchor=\"end\" fill=\"#333333\">\n";
    // Rounded rather than cut, because a quotient such as 4.9999999 would lose the top grid line.
    // A short strip has step equal to top, so steps is 1 and the loop labels just 0 and top.
    const int steps = static_cast<int>(std::lround(top / step));
    for (int k = 0; k <= steps; ++k)
    {
        const double y = plotTopY + height - height * (step * k) / top;
        svg += "<line class=\"grid\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(right) +
               "\" y2=\"" + num(y) + "\" stroke=\"#e0e0e0\" shape-rendering=\"crispEdges\"/>\n";
        svg +=
            "<text x=\"" + num(plotLeft - 8) + "\" y=\"" + num(y + 4) + "\">" + num(step * k) + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<path class=\"timeline-axes\" d=\"M" + num(plotLeft) + " " + num(plotTopY) + "V" +
           num(plotTopY + height) + "H" + num(right) +
           "\" fill=\"none\" stroke=\"#333333\" shape-rendering=\"crispEdges\"/>\n";
    const double nameX = 22;
    const double nameY = plotTopY + height / 2;
    // name goes into the markup unescaped; the callers pass plain literals.
    svg += "<text class=\"timeline-y-label\" x=\"" + num(nameX) + "\" y=\"" + num(nameY) +
           "\" transform=\"rotate(-90 " + num(nameX) + " " + num(nameY) +
           ")\" text-anchor=\"middle\" font-size=\"13\">" + name + "</text>\n";
}

// The time axis under the timeline: seconds, or minutes for runs longer than ten minutes.
void appendTimelineTimeAxis(std::string& svg, const ChartLayout& layout, double y)
{
    const bool minutes = layout.tTop > 600;
    const double unit = minutes ? 60.0 : 1.0;
    const double step = timeStep(layout.tTop / unit);
    svg += "<g class=\"timeline-x-axis\" font-size=\"12\" text-anchor=\"middle\" fill=\"#333333\">\n";
    // v counts in the unit shown, while tTop and xOfSec take seconds: in a run of 1200 s the axis
    // spans 20 min, and v = 5 lands at 300 s. The small allowance keeps the last tick when
    // repeated additions end a hair above tTop.
    for (double v = 0; v * unit <= layout.tTop + 1e-9; v += step)
    {
        const double x = layout.xOfSec(v * unit);
        svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x) + "\" y2=\"" + num(y + 5) +
               "\" stroke=\"#333333\"/>\n";
        svg += "<text class=\"timeline-x-tick\" x=\"" + num(x) + "\" y=\"" + num(y + 19) + "\">" + num(v) +
               "</text>\n";
    }
    svg += "</g>\n";
    svg += "<text class=\"timeline-x-label\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(y + 42) + "\" text-anchor=\"middle\" font-size=\"14\">time since the run's start (" +
           (minutes ? "min" : "s") + ")</text>\n";
}

// One run's series of the timeline as a path: a point per interval where value gives one, broken where it
// gives none.
template <typename Value>
std::string timelinePath(const ChartLayout& layout, const RunSeries& run, const Strip& strip, Value value)
{
    const double bottom = strip.bottomY();
    const double height = strip.height;
    const double top = strip.top;
    std::string d;
    bool drawing = false;
    for (std::size_t i = 0; i < run.intervals.size(); ++i)
    {
        // value gets the interval's index, fills v and returns whether there is anything to draw;
        // v is ignored when it returns false.
        double v = 0;
        if (!value(i, v))
        {
            drawing = false;
            continue;
        }
        // A value above top stays on the top edge and doesn't spill into the strip above: with top
        // 40 and height 100, v = 30 is drawn 75 pixels up and v = 50 is drawn 100 up.
        const double y = bottom - std::clamp(v / top, 0.0, 1.0) * height;
        // After a gap the path moves without drawing, so no line bridges intervals that have no
        // value. Each point sits at its interval's end.
        d += (drawing ? "L" : "M") + num(layout.xOfSec(run.intervals[i].endSec)) + " " + num(y);
        drawing = true;
    }
    return d;
}

// Where a run's link was out, shaded across the timeline: the times its port was gone (--reopen; darker,
// from the log's lines of the port going and coming back), and intervals whose every request was dropped.
void appendOutages(std::string& svg, const ChartLayout& layout, const RunSeries& run, double top,
                   double bottom)
{
    const double runEnd = run.intervals.empty() ? 0.0 : run.intervals.back().endSec;
    // An outage still open and without a length ends at runEnd, but not before its own start,
    // which may lie after the last interval. An open one that does have a length uses it.
    for (const RunSeries::Outage& outage : run.outages)
    {
        // One the log did not see end (a killed run) lasts to the last interval.
        const double end = outage.open && outage.seconds == 0 ? std::max(runEnd, outage.startSec)
                                                              : outage.startSec + outage.seconds;
        const double x0 = layout.xOfSec(outage.startSec);
        const double x1 = layout.xOfSec(end);
        svg += "<rect class=\"port-gone\" x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" +
               num(std::max(x1 - x0, 1.0)) + "\" height=\"" + num(bottom - top) +
               "\" fill=\"#cc6633\" fill-opacity=\"0.2\"><title>port gone from " + msText(outage.startSec) +
               " s to " + msText(end) + " s" + (outage.open ? ", not back" : "") + "</title></rect>\n";
    }
    for (std::size_t i = 0; i < run.intervals.size(); ++i)
    {
        const IntervalLine& p = run.intervals[i];
        // Silence counts only when something was asked, so an interval with sent 0 gets no shade.
        // One with its outage flag set is left to the port-gone shade above.
        if (p.sent == 0 || p.received != 0 || p.outage)
            continue;
        // The interval's start is taken as the end of the one before, and as 0 for the first.
        const double x0 = layout.xOfSec(i == 0 ? 0.0 : run.intervals[i - 1].endSec);
        const double x1 = layout.xOfSec(p.endSec);
        svg += "<rect class=\"outage\" x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" +
               num(std::max(x1 - x0, 1.0)) + "\" height=\"" + num(bottom - top) +
               "\" fill=\"#999999\" fill-opacity=\"0.25\"><title>no answer from " +
               msText(i == 0 ? 0.0 : run.intervals[i - 1].endSec) + " s to " + msText(p.endSec) +
               " s</title></rect>\n";
    }
}

// One run's drops in their strip: a bar across each interval that dropped answers.
void appendDrops(std::string& svg, const ChartLayout& layout, const RunSeries& run, std::size_t r,
                 double bottom)
{
    const std::string which = "run " + std::to_string(r + 1);
    const std::vector<IntervalLine>& points = run.intervals;
    svg += "<g class=\"drops\" fill=\"" + fillOf(r) + "\">\n";
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (points[i].dropped == 0)
            continue;
        // dropTop is shared by the runs, so their bars compare: 5 drops with dropTop 20 fill a
        // quarter of dropHeight. The floor of one pixel keeps a single drop visible beside large
        // counts.
        const double h = std::max(1.0, static_cast<double>(points[i].dropped) /
                                           static_cast<double>(layout.dropTop) * dropHeight);
        // As wide as the interval on the time axis (most of it, so neighbours stay apart), at least a pixel.
        const double x1 = layout.xOfSec(points[i].endSec);
        const double x0 = layout.xOfSec(i == 0 ? 0.0 : points[i - 1].endSec);
        const double width = std::max(1.0, (x1 - x0) * 0.8);
        // The bar ends at the interval's end and the gap falls on its left: from x 100 to 110 it
        // is 8 wide and starts at 102.
        svg += "<rect x=\"" + num(x1 - width) + "\" y=\"" + num(bottom - h) + "\" width=\"" + num(width) +
               "\" height=\"" + num(h) + "\"><title>" + which + ": " + std::to_string(points[i].dropped) +
               " dropped by " + msText(points[i].endSec) + " s</title></rect>\n";
    }
    svg += "</g>\n";
}

// One run's latency from the slots in its strip (top edge topY), as the answer-time bands are drawn:
// median, 99th percentile and max of each interval, broken where an interval had none.
void appendLatencyBands(std::string& svg, const ChartLayout& layout, const RunSeries& run, double topY)
{
    const std::vector<IntervalLine>& points = run.intervals;
    // Each row pairs a path's class and dash with a pointer to the member it plots, so one loop
    // draws the three curves. The dashes are repeated in appendTimelineRun's bands and in
    // timelineKey, and have to change together.
    const struct
    {
        const char* kind;
        const char* dash;
        double ScheduleSummary::*field;
    } bands[] = {{"latency-median", "", &ScheduleSummary::latencyMedianMs},
                 {"latency-p99", "6 3", &ScheduleSummary::latencyP99Ms},
                 {"latency-max", "1 3", &ScheduleSummary::latencyMaxMs}};
    for (const auto& band : bands)
        svg += "<path class=\"" + std::string(band.kind) + "\" stroke-width=\"1.2\"" +
               (band.dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(band.dash) + "\"" : "") +
               " d=\"" +
               timelinePath(layout, run, Strip{topY, latencyHeight, layout.latencyTop},
                            [&](std::size_t i, double& v)
                            {
                                v = points[i].schedule.*band.field;
                                return points[i].scheduled && points[i].schedule.latencyCount != 0;
                            }) +
               "\"/>\n";
}

// One run's missed slots: a mark under the latency strip (its bottom edge at bottom) across each interval
// that missed any, taller the more it missed.
void appendMissed(std::string& svg, const ChartLayout& layout, const RunSeries& run, std::size_t r,
                  double bottom)
{
    const std::string which = "run " + std::to_string(r + 1);
    const std::vector<IntervalLine>& points = run.intervals;
    svg += "<g class=\"missed\" fill=\"" + fillOf(r) + "\">\n";
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const uint64_t missed = points[i].scheduled ? points[i].schedule.missed : 0;
        if (missed == 0)
            continue;
        // A mark stands on the strip's bottom edge and grows upward from a base of 4 pixels: with
        // missedTop 10, 5 missed slots give 4 + 7 = 11 and 10 give 18. The floor of 1 keeps the
        // divisor off zero.
        const double h = 4 + 14 * static_cast<double>(missed) /
                                 static_cast<double>(std::max<uint64_t>(layout.missedTop, 1));
        const double x1 = layout.xOfSec(points[i].endSec);
        const double x0 = layout.xOfSec(i == 0 ? 0.0 : points[i - 1].endSec);
        const double width = std::max(1.0, (x1 - x0) * 0.8);
        svg += "<rect x=\"" + num(x1 - width) + "\" y=\"" + num(bottom - h) + "\" width=\"" + num(width) +
               "\" height=\"" + num(h) + "\"><title>" + which + ": " + std::to_string(missed) +
               (missed == 1 ? " slot" : " slots") + " missed by " + msText(points[i].endSec) +
               " s</title></rect>\n";
    }
    svg += "</g>\n";
}

// What the timeline's lines and shades mean: the look of each sample and its text; latency: with the
// latency strip's missed slots.
std::vector<std::pair<std::string, std::string>> timelineKey(bool latency)
{
    const std::string line = "stroke=\"#333333\" stroke-width=\"1.2\"";
    // The first string becomes attributes of the sample's path, the second its text, both written
    // unescaped. The shades are shown as thick strokes, since a sample is a line and not an area.
    std::vector<std::pair<std::string, std::string>> key = {
        {"stroke=\"#333333\" stroke-width=\"1.5\"",
         "answers/s over about " + std::to_string(static_cast<int>(rateWindowAnswers)) + " answers;"},
        {line, "median"},
        {line + " stroke-dasharray=\"6 3\"", "99th percentile"},
        {line + " stroke-dasharray=\"1 3\"", "max of each interval;"},
        {"stroke=\"#cc6633\" stroke-opacity=\"0.35\" stroke-width=\"10\"", "port gone"},
        {"stroke=\"#999999\" stroke-opacity=\"0.4\" stroke-width=\"10\"", "no answer"}};
    if (latency)
        key.push_back({"stroke=\"#333333\" stroke-width=\"6\"", "missed slots"});
    return key;
}

// The room for one sample: 22 pixels of line and 6 of space, the text at legendCharWidth a
// character, then 18 before the next. appendTimelineKey advances by it and timelineKeyWidth sums
// it, so the width reported matches what is drawn.
double keySampleWidth(const std::string& text)
{
    return 28 + static_cast<double>(charCount(text)) * legendCharWidth + 18;
}

// The key under the timeline, in one line.
void appendTimelineKey(std::string& svg, const ChartLayout& layout)
{
    const double y = layout.timelineKeyBase;
    double x = legendLeft;
    svg += "<g class=\"timeline-key\" font-size=\"13\" fill=\"#333333\">\n";
    for (const auto& [look, text] : timelineKey(layout.latencyShown))
    {
        svg += "<path d=\"M" + num(x) + " " + num(y - 4) + "h22\" " + look + "/>\n";
        svg += "<text x=\"" + num(x + 28) + "\" y=\"" + num(y) + "\">" + text + "</text>\n";
        x += keySampleWidth(text);
    }
    svg += "</g>\n";
}

// One run in the timeline: its rate, its drops, its answer-time bands.
void appendTimelineRun(std::string& svg, const ChartLayout& layout, const RunSeries& run, std::size_t r)
{
    // Each edge is found from the one above, downward from the rate's top. appendTimeline adds up
    // the same constants for the axes; a change in one without the other would shift the curves
    // off their scales.
    const double rateTop = layout.timelineTop();
    const double rateBottom = rateTop + rateHeight;
    const double dropBottom = rateBottom + dropGap + dropHeight;
    const double bandsBottom = dropBottom + bandsGap + bandsHeight;
    const std::string colour = colourOf(r);
    const std::string which = "run " + std::to_string(r + 1);
    const std::vector<IntervalLine>& points = run.intervals;
    // The shades come first so that this run's curves lie on top of them. A later run's shades
    // still fall across earlier curves, which show through because the fills are partly
    // transparent.
    appendOutages(svg, layout, run, rateTop, rateTop + layout.timelineStrips());
    svg += "<g class=\"timeline-series\" fill=\"none\" stroke=\"" + colour + "\"><title>" + which + ", " +
           std::to_string(run.intervalsPerPoint) + (run.intervalsPerPoint == 1 ? " interval" : " intervals") +
           " a point</title>\n";
    // Read with the interval's index, so it has to hold one entry per interval; a value that isn't
    // finite marks a gap in the curve.
    const std::vector<double> rates = smoothedRates(run);
    svg += "<path class=\"rate\" stroke-width=\"1.5\" d=\"" +
           timelinePath(layout, run, Strip{rateTop, rateHeight, layout.rateTop},
                        [&](std::size_t i, double& v)
                        {
                            v = rates[i];
                            return std::isfinite(v);
                        }) +
           "\"/>\n";
    const struct
    {
        const char* kind;
        const char* dash;
        double IntervalLine::*field;
    } bands[] = {{"band-median", "", &IntervalLine::medianMs},
                 {"band-p99", "6 3", &IntervalLine::p99Ms},
                 {"band-max", "1 3", &IntervalLine::maxMs}};
    for (const auto& band : bands)
        svg += "<path class=\"" + std::string(band.kind) + "\" stroke-width=\"1.2\"" +
               (band.dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(band.dash) + "\"" : "") +
               " d=\"" +
               timelinePath(layout, run, Strip{bandsBottom - bandsHeight, bandsHeight, layout.bandTop},
                            [&](std::size_t i, double& v)
                            {
                                v = points[i].*band.field;
                                return points[i].received != 0;
                            }) +
               "\"/>\n";
    // The latency curves go inside the group to inherit its stroke and its lack of fill. Drops and
    // missed slots follow after the group closes, as their bars need a fill and no outline.
    if (layout.latencyShown)
        appendLatencyBands(svg, layout, run, bandsBottom + bandsGap);
    svg += "</g>\n";
    appendDrops(svg, layout, run, r, dropBottom);
    if (layout.latencyShown)
        appendMissed(svg, layout, run, r, bandsBottom + bandsGap + latencyHeight);
}

} // namespace

// anyShown is settled over all runs before a note is written, because a run left out may come
// before the first one drawn. With intervals only in the second of two runs, the result is one
// note, for run 1.
std::vector<std::string> timelineAbsentNotes(const std::vector<RunSeries>& runs)
{
    std::vector<std::string> notes;
    bool anyShown = false;
    for (const RunSeries& run : runs)
        anyShown = anyShown || !run.intervals.empty();
    for (std::size_t r = 0; anyShown && r < runs.size(); ++r)
        if (runs[r].intervals.empty())
            notes.push_back("run " + std::to_string(r + 1) + ": not over time: " +
                            (runs[r].timed ? "its log holds no record per interval"
                                           : "the dialogue's runs keep no record per interval"));
    return notes;
}

double timelineKeyWidth(bool latency)
{
    double width = 2 * legendLeft;
    for (const auto& sample : timelineKey(latency))
        width += keySampleWidth(sample.second);
    return width;
}

// The run over time, for runs whose record has intervals: all inside the group "timeline".
void appendTimeline(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    if (!layout.timelineShown)
        return;
    const double rateTop = layout.timelineTop();
    const double dropTop = rateTop + rateHeight + dropGap;
    const double bandsTop = dropTop + dropHeight + bandsGap;
    svg += "<g id=\"timeline\">\n";
    svg += "<text class=\"timeline-title\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(rateTop - 16) +
           "\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">The run over time: answers per "
           "second, drops, answer times" +
           (layout.latencyShown ? std::string(", latency from the schedule's slots") : std::string()) +
           "</text>\n";
    appendTimelineAxis(svg, layout, {rateTop, rateHeight, layout.rateTop}, "answers/s");
    appendTimelineAxis(svg, layout, {dropTop, dropHeight, static_cast<double>(layout.dropTop)}, "drops");
    appendTimelineAxis(svg, layout, {bandsTop, bandsHeight, layout.bandTop}, "answer ms");
    // Worked out in any case but used only with latencyShown; otherwise the answer-time strip is
    // the lowest and carries the time axis.
    const double latencyTop = bandsTop + bandsHeight + bandsGap;
    if (layout.latencyShown)
        appendTimelineAxis(svg, layout, {latencyTop, latencyHeight, layout.latencyTop}, "latency ms");
    // r is the index among all runs, skipped ones included, so a run's colour and number don't
    // shift when another has no intervals.
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (!runs[r].intervals.empty())
            appendTimelineRun(svg, layout, runs[r], r);
    appendTimelineTimeAxis(svg, layout,
                           layout.latencyShown ? latencyTop + latencyHeight : bandsTop + bandsHeight);
    appendTimelineKey(svg, layout);
    const std::vector<std::string> notes = timelineAbsentNotes(runs);
    // The first note stands one keyRow below the key, the next a row further down. They are built
    // from literals and run numbers, so they need no escaping.
    for (std::size_t k = 0; k < notes.size(); ++k)
        svg += "<text class=\"timeline-absent\" x=\"" + num(legendLeft) + "\" y=\"" +
               num(layout.timelineKeyBase + keyRow * static_cast<double>(k + 1)) +
               "\" font-size=\"13\" fill=\"#666666\">" + notes[k] + "</text>\n";
    svg += "</g>\n";
}

} // namespace chart
