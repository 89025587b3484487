#include "chart/AnswerTimePanel.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace chart
{

namespace
{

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

} // namespace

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

} // namespace chart
