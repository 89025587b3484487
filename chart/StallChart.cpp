#include "chart/StallChart.h"
#include "util/Utf8.h"

#include "chart/AnswerTimeLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace
{

// Colour-blind-safe colours that stay apart on white; more runs than colours repeat them.
const char* const palette[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                               "#56b4e9", "#d55e00", "#666666", "#8c564b"};
const std::size_t paletteSize = sizeof palette / sizeof palette[0];

// Layout in pixels.
const double leftMargin = 92;
const double rightMargin = 32;
const double plotTop = 84;
const double plotHeight = 360;
const double minPlotWidth = 680;
const double maxPlotWidth = 1200;
const double widestPlot = 1800;
const double plotLeft = leftMargin;
const double plotBottom = plotTop + plotHeight;
const double legendTop = 72; // below the plot's bottom edge
const double legendRow = 22;
const double legendLeft = 24;
// The answer-time panel of timed runs, under the bars' axis name; the legend moves down by its block.
const double timesTop = plotBottom + 104;
const double timesHeight = 220;
const double timesBottom = timesTop + timesHeight;
const double timesBlock = timesBottom - plotBottom;
// The timeline of runs with intervals, under the panels above it: answers per second with the drops of each
// interval in a strip under it, then the answer-time bands; outages shaded across all three.
const double timelineGap = 104;
const double rateHeight = 150;
const double dropHeight = 44;
const double bandsGap = 30;
const double bandsHeight = 150;
const double dropGap = 18;
const double timelineBlock = timelineGap + rateHeight + dropGap + dropHeight + bandsGap + bandsHeight;
const double maxTimeMs = 1e17;
// About how wide a character of the 13-pixel legend font is: the image is made wide enough for the
// longest legend line.
const double legendCharWidth = 7.4;
// Port names longer than this are cut in the legend (and in a bar's tooltip, to 40).
const std::size_t legendPortChars = 100;

// Coordinates with at most two decimals and no trailing zeros.
std::string num(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (r.ec != std::errc())
        return "0";
    std::string text(buffer, r.ptr);
    if (text.find('.') != std::string::npos)
    {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

// The rate as the log writes it ("%.1f"), independent of the locale.
std::string rateText(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

// Text from outside as XML character data on one line: markup characters escaped, line breaks and tabs
// as blanks, and whatever XML cannot hold (control characters, bytes that are not UTF-8) as U+FFFD.
// At most maxChars characters; a longer text ends in an ellipsis.
std::string xmlText(const std::string& bytes, std::size_t maxChars = std::string::npos)
{
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < bytes.size();)
    {
        if (chars == maxChars)
        {
            out += "\xe2\x80\xa6";
            break;
        }
        uint32_t c = nextUtf8Char(bytes, i);
        ++chars;
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
        else if (c < 0x20 || c == 0xfffe || c == 0xffff)
            c = 0xfffd;
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            appendUtf8(out, c);
        }
    }
    return out;
}

// A time in ms as the log writes it ("%.3f"), independent of the locale.
std::string msText(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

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

// The step of the count axis: the smallest of 1, 2, 5, 10, 20, 50, ... that needs at most six steps
// to reach the largest value.
uint64_t countStep(uint64_t largest)
{
    for (uint64_t magnitude = 1;; magnitude *= 10)
        for (uint64_t m : {1, 2, 5})
            if ((largest + m * magnitude - 1) / (m * magnitude) <= 6 || magnitude > UINT64_MAX / 100)
                return m * magnitude;
}

// "0.972 of the wire limit (115200 baud, prompt reader)", for a run whose log has its LINK section.
std::string wireShareText(const RunSeries& run)
{
    if (run.ofWireLimit < 0.0)
        return std::string();
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, run.ofWireLimit, std::chars_format::fixed, 3);
    const std::string share = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
    std::string detail = run.baudRate > 0 ? std::to_string(run.baudRate) + " baud" : std::string();
    if (!run.reader.empty())
        detail += (detail.empty() ? "" : ", ") + xmlText(run.reader, 20) + " reader";
    // Above 1 the port did not pace bytes like a serial line: a share of a limit it never had means nothing.
    const std::string what =
        run.ofWireLimit > 1.0
            ? std::string("faster than the wire limit: the port does not pace like a serial line")
            : share + " of the wire limit";
    return " \xc2\xb7 " + what + (detail.empty() ? "" : " (" + detail + ")");
}

// " · 10 out of step · 352 bytes set aside · 10 late up to 31.2 ms", only the counts that are not zero,
// and " · not realigned" for a run that did not keep in step; nothing for a log without the counts.
std::string stepText(const RunSeries& run)
{
    if (!run.stepCounted)
        return std::string();
    const std::string dot = " \xc2\xb7 ";
    std::string text = run.resync ? std::string() : dot + "not realigned";
    if (run.outOfStep != 0)
        text += dot + std::to_string(run.outOfStep) + " out of step";
    if (run.discardedBytes != 0)
        text += dot + std::to_string(run.discardedBytes) + " bytes set aside";
    if (run.lateAnswers != 0)
        text += dot + std::to_string(run.lateAnswers) + " late up to " + msText(run.longestLateMs) + " ms";
    return text;
}

std::string legendText(const RunSeries& run, std::size_t portChars)
{
    const uint64_t answers = static_cast<uint64_t>(run.received) + run.dropped;
    const std::string port =
        run.port.empty() ? std::string("(port not named)") : xmlText(run.port, portChars);
    // A log cut short before its result report has no figures to show.
    const bool figures = !run.cutShort || answers != 0 || run.answersPerSecond != 0.0;
    return port + " \xc2\xb7 started " + xmlText(run.startTime, 40) +
           (figures ? " \xc2\xb7 " + rateText(run.answersPerSecond) + " answers/s" + wireShareText(run) +
                          " \xc2\xb7 dropped " + std::to_string(run.dropped) + " of " +
                          std::to_string(answers) + stepText(run)
                    : std::string()) +
           (run.interrupted ? " \xc2\xb7 interrupted" : "") +
           (run.cutShort ? " \xc2\xb7 log cut short" : "") +
           (run.logName.empty() ? std::string() : " \xc2\xb7 log " + xmlText(run.logName, legendPortChars));
}

// A run's fill: the palette's colour; past the palette, the colour in stripes of a direction of their own
// per round, so that no two runs look alike. Stripes are a pattern defined once per run (appendFills).
std::string fillOf(std::size_t run)
{
    return run < paletteSize ? std::string(palette[run]) : "url(#run" + std::to_string(run + 1) + "-fill)";
}

void appendFills(std::string& svg, std::size_t runs)
{
    if (runs <= paletteSize)
        return;
    svg += "<defs>\n";
    for (std::size_t r = paletteSize; r < runs; ++r)
    {
        static const int angles[] = {45, 135, 0, 90};
        const int angle = angles[(r / paletteSize - 1) % 4];
        svg += "<pattern id=\"run" + std::to_string(r + 1) +
               "-fill\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(" +
               std::to_string(angle) + ")\"><rect width=\"6\" height=\"6\" fill=\"" +
               palette[r % paletteSize] + "\"/><rect width=\"2\" height=\"6\" fill=\"#ffffff\"/></pattern>\n";
    }
    svg += "</defs>\n";
}

// The number of characters in UTF-8 text, a byte that is not UTF-8 counting as one.
std::size_t charCount(const std::string& text)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        nextUtf8Char(text, i);
        ++chars;
    }
    return chars;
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

// The answer-time panel is cut into this many rows; each shows the share of a run's answers whose time
// falls in it, from the run's bounded histogram.
const std::size_t timeRows = 110;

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
    // The answer-time panel: shown when a run is timed; times from 0 to timeTop ms in steps of timeStep
    // upwards, the share of a run's answers in each row of the panel from 0 to shareTop across.
    bool timesShown = false;
    double timeStep = 1;
    double timeTop = 1;
    double shareTop = 0.01;

    double yOf(uint64_t value) const
    {
        return plotBottom - static_cast<double>(value) / static_cast<double>(top) * plotHeight;
    }
    double xOfShare(double share) const
    {
        return plotLeft + std::clamp(share / shareTop, 0.0, 1.0) * plotWidth;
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
    double timelineTop() const { return plotBottom + (timesShown ? timesBlock : 0) + timelineGap; }
    double xOfSec(double t) const { return plotLeft + std::clamp(t / tTop, 0.0, 1.0) * plotWidth; }
    double legendBase() const
    {
        return plotBottom + (timesShown ? timesBlock : 0) + (timelineShown ? timelineBlock : 0) + legendTop;
    }
};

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

// The document's start, the white background, the title and the subtitle.
void appendHeader(std::string& svg, const ChartLayout& layout)
{
    const double width = layout.width;
    const double height = layout.height;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text class=\"title\" x=\"" + num(width / 2) +
           "\" y=\"32\" text-anchor=\"middle\" font-size=\"20\" font-weight=\"bold\">Empty reads per byte "
           "position</text>\n";
    svg +=
        "<text class=\"subtitle\" x=\"" + num(width / 2) +
        "\" y=\"56\" text-anchor=\"middle\" font-size=\"13\" fill=\"#444444\">How often the reader found no "
        "byte while it waited for each position of the answers: a tall bar marks a stall</text>\n";
}

// Count axis: grid lines and their values.
void appendCountAxis(std::string& svg, const ChartLayout& layout)
{
    svg += "<g class=\"y-axis\" font-size=\"12\" text-anchor=\"end\" fill=\"#333333\">\n";
    for (uint64_t value = 0; value <= layout.top; value += layout.step)
    {
        const double y = layout.yOf(value);
        svg += "<line class=\"grid\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) + "\" x2=\"" +
               num(plotLeft + layout.plotWidth) + "\" y2=\"" + num(y) +
               "\" stroke=\"#e0e0e0\" shape-rendering=\"crispEdges\"/>\n";
        svg += "<text class=\"y-tick\" x=\"" + num(plotLeft - 8) + "\" y=\"" + num(y + 4) + "\">" +
               std::to_string(value) + "</text>\n";
        if (layout.top - value < layout.step)
            break;
    }
    svg += "</g>\n";
}

// Position axis: a label every few positions, spaced to stay readable; a power of two, as answers
// are laid out in bytes. Unbinned, a label stands under its bar; binned, at the bin's first position.
void appendPositionAxis(std::string& svg, const ChartLayout& layout)
{
    const std::size_t binWidth = layout.binWidth;
    const std::size_t maxLabels = std::max<std::size_t>(1, static_cast<std::size_t>(layout.plotWidth / 44));
    std::size_t labelStep = binWidth;
    while ((layout.positions + labelStep - 1) / labelStep > maxLabels)
        labelStep *= 2;
    svg += "<g class=\"x-axis\" font-size=\"12\" text-anchor=\"middle\" fill=\"#333333\">\n";
    for (std::size_t p = 0; p < layout.positions; p += labelStep)
    {
        const double slot = static_cast<double>(p / binWidth);
        const double x =
            plotLeft + (binWidth == 1 ? (slot + 0.5) * layout.slotWidth : slot * layout.slotWidth);
        svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(plotBottom) + "\" x2=\"" + num(x) + "\" y2=\"" +
               num(plotBottom + 5) + "\" stroke=\"#333333\"/>\n";
        svg += "<text class=\"x-tick\" x=\"" + num(x) + "\" y=\"" + num(plotBottom + 19) + "\">" +
               std::to_string(p) + "</text>\n";
    }
    svg += "</g>\n";
}

// The bars: one group per run, in the order of the runs; with no positions at all, a note instead.
void appendBars(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    const std::size_t binWidth = layout.binWidth;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const std::string name =
            runs[r].port.empty() ? std::string("(port not named)") : xmlText(runs[r].port, 40);
        svg += "<g class=\"series\" fill=\"" + fillOf(r) + "\" shape-rendering=\"crispEdges\">\n";
        for (std::size_t b = 0; b < layout.bins[r].size(); ++b)
        {
            const uint64_t sum = layout.bins[r][b];
            const double y = layout.yOf(sum);
            const std::size_t first = b * binWidth;
            const std::size_t last = std::min(first + binWidth, runs[r].emptyReads.size()) - 1;
            const std::string where =
                first == last ? "position " + std::to_string(first)
                              : "positions " + std::to_string(first) + "\xe2\x80\x93" + std::to_string(last);
            svg += "<rect class=\"bar\" x=\"" +
                   num(plotLeft + static_cast<double>(b) * layout.slotWidth + layout.gap / 2 +
                       static_cast<double>(r) * layout.barWidth) +
                   "\" y=\"" + num(y) + "\" width=\"" + num(layout.barWidth) + "\" height=\"" +
                   num(plotBottom - y) + "\"><title>run " + std::to_string(r + 1) + " (" + name + "), " +
                   where + ": " + std::to_string(sum) + " empty reads</title></rect>\n";
        }
        svg += "</g>\n";
    }
    if (layout.positions == 0)
        svg +=
            "<text x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" + num(plotTop + plotHeight / 2) +
            "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#666666\">no byte positions to show</text>\n";
}

// Axes over the bars, then their names.
void appendAxes(std::string& svg, const ChartLayout& layout)
{
    const std::size_t binWidth = layout.binWidth;
    svg += "<path class=\"axes\" d=\"M" + num(plotLeft) + " " + num(plotTop) + "V" + num(plotBottom) + "H" +
           num(plotLeft + layout.plotWidth) +
           "\" fill=\"none\" stroke=\"#333333\" shape-rendering=\"crispEdges\"/>\n";
    const std::string xName = binWidth == 1 ? std::string("byte position in the answer")
                                            : "byte position in the answer (positions binned by " +
                                                  std::to_string(binWidth) + ": each bar is the sum of " +
                                                  std::to_string(binWidth) + " positions)";
    svg += "<text class=\"x-label\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(plotBottom + 42) + "\" text-anchor=\"middle\" font-size=\"14\">" + xName + "</text>\n";
    const double yNameX = 22;
    const double yNameY = plotTop + plotHeight / 2;
    svg += "<text class=\"y-label\" x=\"" + num(yNameX) + "\" y=\"" + num(yNameY) +
           "\" transform=\"rotate(-90 " + num(yNameX) + " " + num(yNameY) +
           ")\" text-anchor=\"middle\" font-size=\"14\">" +
           (binWidth == 1 ? "empty reads" : "empty reads per bin") + "</text>\n";
}

// Legend below the position axis, one line per run, so it never covers a bar.
void appendLegend(std::string& svg, const ChartLayout& layout)
{
    svg += "<g class=\"legend\" font-size=\"13\">\n";
    for (std::size_t r = 0; r < layout.legend.size(); ++r)
    {
        const double y = layout.legendBase() + legendRow * static_cast<double>(r);
        // The run's number (as the bars' tooltips give it) left of its swatch.
        svg += "<text class=\"legend-number\" x=\"" + num(legendLeft - 4) + "\" y=\"" + num(y) +
               "\" text-anchor=\"end\">" + std::to_string(r + 1) + "</text>\n";
        svg += "<rect x=\"" + num(legendLeft) + "\" y=\"" + num(y - 11) +
               "\" width=\"14\" height=\"14\" fill=\"" + fillOf(r) +
               "\" stroke=\"#333333\" stroke-width=\"0.5\"/>\n";
        svg += "<text class=\"legend-entry\" x=\"" + num(legendLeft + 22) + "\" y=\"" + num(y) + "\">" +
               layout.legend[r] + "</text>\n";
    }
    svg += "</g>\n";
}

// The panel's frame: title, time grid with its values, request ticks, axes and their names.
void appendTimesFrame(std::string& svg, const ChartLayout& layout)
{
    const double right = plotLeft + layout.plotWidth;
    svg += "<text class=\"times-title\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(timesTop - 16) +
           "\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">How the answer times "
           "spread</text>\n";
    svg += "<g class=\"times-y-axis\" font-size=\"12\" text-anchor=\"end\" fill=\"#333333\">\n";
    const int steps = static_cast<int>(std::lround(layout.timeTop / layout.timeStep));
    for (int k = 0; k <= steps; ++k)
    {
        const double value = layout.timeStep * k;
        const double y = layout.yOfMs(value);
        svg += "<line class=\"grid\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(right) +
               "\" y2=\"" + num(y) + "\" stroke=\"#e0e0e0\" shape-rendering=\"crispEdges\"/>\n";
        // Three decimals at most, as the smallest step is a microsecond.
        char buffer[64];
        const std::to_chars_result r =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
        std::string label = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
        label.erase(label.find_last_not_of('0') + 1);
        if (label.back() == '.')
            label.pop_back();
        svg += "<text class=\"times-y-tick\" x=\"" + num(plotLeft - 8) + "\" y=\"" + num(y + 4) + "\">" +
               label + "</text>\n";
    }
    svg += "</g>\n";
    // The share of answers across, in about five round steps of per cent.
    double shareStep = 0.0001;
    for (double magnitude = 0.0001; shareStep == 0.0001 && magnitude < 10; magnitude *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (shareStep == 0.0001 && layout.shareTop / (m * magnitude) <= 5 + 1e-9)
                shareStep = m * magnitude;
    svg += "<g class=\"times-x-axis\" font-size=\"12\" text-anchor=\"middle\" fill=\"#333333\">\n";
    for (double share = 0; share <= layout.shareTop + 1e-12; share += shareStep)
    {
        const double x = layout.xOfShare(share);
        svg += "<line x1=\"" + num(x) + "\" y1=\"" + num(timesBottom) + "\" x2=\"" + num(x) + "\" y2=\"" +
               num(timesBottom + 5) + "\" stroke=\"#333333\"/>\n";
        svg += "<text class=\"times-x-tick\" x=\"" + num(x) + "\" y=\"" + num(timesBottom + 19) + "\">" +
               num(share * 100) + " %</text>\n";
    }
    svg += "</g>\n";
    svg += "<path class=\"times-axes\" d=\"M" + num(plotLeft) + " " + num(timesTop) + "V" + num(timesBottom) +
           "H" + num(right) + "\" fill=\"none\" stroke=\"#333333\" shape-rendering=\"crispEdges\"/>\n";
    svg += "<text class=\"times-x-label\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(timesBottom + 42) +
           "\" text-anchor=\"middle\" font-size=\"14\">share of the run's answers in each "
           "row of " +
           msText(layout.timeTop / timeRows) + " ms</text>\n";
    const double yNameX = 22;
    const double yNameY = timesTop + timesHeight / 2;
    svg += "<text class=\"times-y-label\" x=\"" + num(yNameX) + "\" y=\"" + num(yNameY) +
           "\" transform=\"rotate(-90 " + num(yNameX) + " " + num(yNameY) +
           ")\" text-anchor=\"middle\" font-size=\"14\">answer time (ms)</text>\n";
}

// Where a line's label goes: the median's under its line and the 99th percentile's above it, both at the
// right end, so that the two stay readable when they lie close; the floor's at the left end, under it.
enum class LabelAt
{
    RightAbove,
    RightBelow,
    LeftBelow,
};

// One horizontal line across the panel at ms, with its name and value in a tooltip and as a label.
// The labels placed so far at each end of the panel (their baselines), so that a label that would fall on
// another (two runs at one rate have one wire-time floor) moves on by a line.
struct PlacedLabels
{
    std::vector<double> left;
    std::vector<double> right;
};

double freeLabelY(std::vector<double>& taken, double y, double direction)
{
    const double lineHeight = 12;
    for (bool moved = true; moved;)
    {
        moved = false;
        for (const double other : taken)
            if (std::abs(other - y) < lineHeight)
            {
                y = other + direction * lineHeight;
                moved = true;
            }
    }
    taken.push_back(y);
    return y;
}

void appendTimeLine(std::string& svg, const ChartLayout& layout, const char* kind, const std::string& stroke,
                    const char* dash, const std::string& name, double ms, LabelAt at, PlacedLabels& placed)
{
    const double y = layout.yOfMs(ms);
    const double right = plotLeft + layout.plotWidth;
    const bool atLeft = at == LabelAt::LeftBelow;
    const double labelX = atLeft ? plotLeft + 4 : right - 4;
    const double labelY =
        freeLabelY(atLeft ? placed.left : placed.right, at == LabelAt::RightAbove ? y - 4 : y + 13,
                   at == LabelAt::RightAbove ? -1.0 : 1.0);
    svg += "<line class=\"" + std::string(kind) + "\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) +
           "\" x2=\"" + num(right) + "\" y2=\"" + num(y) + "\" stroke=\"" + stroke +
           "\" stroke-width=\"1.5\"" +
           (dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(dash) + "\"" : "") + "><title>" + name +
           ": " + msText(ms) + " ms</title></line>\n";
    svg += "<text class=\"" + std::string(kind) + "-label\" x=\"" + num(labelX) + "\" y=\"" + num(labelY) +
           "\" text-anchor=\"" + (atLeft ? "start" : "end") + "\" font-size=\"11\" fill=\"" + stroke + "\">" +
           name + " " + msText(ms) + " ms</text>\n";
}

// The answers slower than the panel's top, where a run has any: counted under the panel's title.
void appendBeyondNote(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    std::string note;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        uint64_t beyond = 0;
        for (const LatencyHistogram::Bucket& b : runs[r].answerTimes.buckets())
            if (static_cast<double>(b.lowUs) / 1000.0 > layout.timeTop)
                beyond += b.count;
        if (beyond != 0)
            note += std::string(note.empty() ? "" : "; ") + "run " + std::to_string(r + 1) + ": " +
                    std::to_string(beyond) + (beyond == 1 ? " answer" : " answers") +
                    " above the top, the slowest " +
                    msText(static_cast<double>(runs[r].answerTimes.maxUs()) / 1000.0) +
                    " ms (in the top row)";
    }
    if (!note.empty())
        svg += "<text class=\"times-beyond\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
               num(timesTop - 2) + "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#444444\">" + note +
               "</text>\n";
}

// Every timed run's answers as marks at (request, time), one group per run in its colour, and its median,
// 99th percentile and wire-time floor as lines; all inside the group "answer-times".
void appendAnswerTimes(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    if (!layout.timesShown)
        return;
    appendTimesFrame(svg, layout);
    appendBeyondNote(svg, layout, runs);
    svg += "<g id=\"answer-times\">\n";
    PlacedLabels placed;
    bool anyAnswer = false;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const RunSeries& run = runs[r];
        if (!run.timed)
            continue;
        const std::string colour = palette[r % paletteSize];
        // Past the palette (the runs whose bars are striped) the colour comes again: an outline without fill
        // and lines of a dash pattern of their own keep those runs apart.
        const bool second = (r / paletteSize) % 2 == 1;
        const std::string marks =
            second ? "fill=\"none\" stroke=\"" + colour + "\" stroke-dasharray=\"4 2\""
                   : "fill=\"" + colour + "\" fill-opacity=\"0.35\" stroke=\"" + colour + "\"";
        const std::string which = "run " + std::to_string(r + 1);
        const uint64_t count = run.answerTimes.count();
        svg += "<g class=\"answer-series\" " + marks + "><title>" + which + " (" +
               (run.port.empty() ? std::string("(port not named)") : xmlText(run.port, 40)) + "), " +
               std::to_string(count) + " answers</title>\n";
        // One step outline from the axis out to each row's share and back: bounded by the rows, not the
        // answers.
        const std::vector<double> shares = rowShares(run, layout.timeTop);
        const double rowHeight = timesHeight / static_cast<double>(timeRows);
        std::string path = "M" + num(plotLeft) + " " + num(timesBottom);
        for (std::size_t row = 0; row < timeRows; ++row)
        {
            const double x = layout.xOfShare(shares[row]);
            path += "H" + num(x) + "V" + num(timesBottom - rowHeight * static_cast<double>(row + 1));
        }
        path += "H" + num(plotLeft) + "Z";
        if (count != 0)
            svg += "<path class=\"answer-share\" d=\"" + path + "\"/>\n";
        svg += "</g>\n";
        anyAnswer = anyAnswer || count != 0;
        const double wire = wireTimeMs(run);
        if (wire > 0)
            appendTimeLine(svg, layout, "wire-floor", "#333333", "2 3", which + " wire time", wire,
                           LabelAt::LeftBelow, placed);
        if (count != 0)
        {
            appendTimeLine(svg, layout, "median", colour, second ? "2 2" : "", which + " median",
                           run.medianMs, LabelAt::RightBelow, placed);
            appendTimeLine(svg, layout, "p99", colour, second ? "7 2 2 2" : "7 4", which + " 99th percentile",
                           run.p99Ms, LabelAt::RightAbove, placed);
        }
    }
    if (!anyAnswer)
        svg += "<text x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
               num(timesTop + timesHeight / 2) +
               "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#666666\">no answer received</text>\n";
    svg += "</g>\n";
}

// A value axis on the left of a timeline plot from 0 to top, about five grid lines, with its name.
void appendTimelineAxis(std::string& svg, const ChartLayout& layout, double plotTopY, double height,
                        double top, const std::string& name)
{
    // A short plot gets its bottom and top only, so that its labels never touch.
    const double step = height >= 100 ? timeStep(top) : top;
    const double right = plotLeft + layout.plotWidth;
    svg += "<g class=\"timeline-y-axis\" font-size=\"12\" text-anchor=\"end\" fill=\"#333333\">\n";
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
std::string timelinePath(const ChartLayout& layout, const RunSeries& run, double bottom, double height,
                         double top, Value value)
{
    std::string d;
    bool drawing = false;
    for (std::size_t i = 0; i < run.intervals.size(); ++i)
    {
        double v = 0;
        if (!value(i, v))
        {
            drawing = false;
            continue;
        }
        const double y = bottom - std::clamp(v / top, 0.0, 1.0) * height;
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
        if (p.sent == 0 || p.received != 0 || p.outage)
            continue;
        const double x0 = layout.xOfSec(i == 0 ? 0.0 : run.intervals[i - 1].endSec);
        const double x1 = layout.xOfSec(p.endSec);
        svg += "<rect class=\"outage\" x=\"" + num(x0) + "\" y=\"" + num(top) + "\" width=\"" +
               num(std::max(x1 - x0, 1.0)) + "\" height=\"" + num(bottom - top) +
               "\" fill=\"#999999\" fill-opacity=\"0.25\"><title>no answer from " +
               msText(i == 0 ? 0.0 : run.intervals[i - 1].endSec) + " s to " + msText(p.endSec) +
               " s</title></rect>\n";
    }
}

// One run in the timeline: its rate, its drops, its answer-time bands.
void appendTimelineRun(std::string& svg, const ChartLayout& layout, const RunSeries& run, std::size_t r)
{
    const double rateTop = layout.timelineTop();
    const double rateBottom = rateTop + rateHeight;
    const double dropBottom = rateBottom + dropGap + dropHeight;
    const double bandsBottom = dropBottom + bandsGap + bandsHeight;
    const std::string colour = palette[r % paletteSize];
    const std::string which = "run " + std::to_string(r + 1);
    const std::vector<IntervalLine>& points = run.intervals;
    appendOutages(svg, layout, run, rateTop, bandsBottom);
    svg += "<g class=\"timeline-series\" fill=\"none\" stroke=\"" + colour + "\"><title>" + which + ", " +
           std::to_string(run.intervalsPerPoint) + (run.intervalsPerPoint == 1 ? " interval" : " intervals") +
           " a point</title>\n";
    svg += "<path class=\"rate\" stroke-width=\"1.5\" d=\"" +
           timelinePath(layout, run, rateBottom, rateHeight, layout.rateTop,
                        [&](std::size_t i, double& v) { return pointRate(points, i, v); }) +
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
               timelinePath(layout, run, bandsBottom, bandsHeight, layout.bandTop,
                            [&](std::size_t i, double& v)
                            {
                                v = points[i].*band.field;
                                return points[i].received != 0;
                            }) +
               "\"/>\n";
    svg += "</g>\n<g class=\"drops\" fill=\"" + fillOf(r) + "\">\n";
    const double slot = layout.plotWidth / std::max<double>(1.0, static_cast<double>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (points[i].dropped == 0)
            continue;
        const double h = std::max(1.0, static_cast<double>(points[i].dropped) /
                                           static_cast<double>(layout.dropTop) * dropHeight);
        const double x = layout.xOfSec(points[i].endSec) - std::max(1.0, slot * 0.8);
        svg += "<rect x=\"" + num(x) + "\" y=\"" + num(dropBottom - h) + "\" width=\"" +
               num(std::max(1.0, slot * 0.8)) + "\" height=\"" + num(h) + "\"><title>" + which + ": " +
               std::to_string(points[i].dropped) + " dropped by " + msText(points[i].endSec) +
               " s</title></rect>\n";
    }
    svg += "</g>\n";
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
           "second, drops, answer times (median solid, 99th percentile dashed, max dotted)</text>\n";
    appendTimelineAxis(svg, layout, rateTop, rateHeight, layout.rateTop, "answers/s");
    appendTimelineAxis(svg, layout, dropTop, dropHeight, static_cast<double>(layout.dropTop), "drops");
    appendTimelineAxis(svg, layout, bandsTop, bandsHeight, layout.bandTop, "answer ms");
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (!runs[r].intervals.empty())
            appendTimelineRun(svg, layout, runs[r], r);
    appendTimelineTimeAxis(svg, layout, bandsTop + bandsHeight);
    svg += "</g>\n";
}

} // namespace

std::size_t chartBinWidth(std::size_t positions)
{
    std::size_t width = 1;
    while ((positions + width - 1) / width > maxChartSlots)
        width *= 2;
    return width;
}

std::string renderStallChart(const std::vector<RunSeries>& runs)
{
    const ChartLayout layout = layoutChart(runs);
    std::string svg;
    appendHeader(svg, layout);
    appendFills(svg, runs.size());
    appendCountAxis(svg, layout);
    appendPositionAxis(svg, layout);
    appendBars(svg, layout, runs);
    appendAxes(svg, layout);
    appendAnswerTimes(svg, layout, runs);
    appendTimeline(svg, layout, runs);
    appendLegend(svg, layout);
    svg += "</svg>\n";
    return svg;
}
