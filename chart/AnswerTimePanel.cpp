#include "chart/AnswerTimePanel.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

namespace chart
{

namespace
{

// "0 %", "90 %", "99 %", "99.9 %", ...: the percentile 1 - 10^-decades.
std::string percentileLabel(int decades)
{
    if (decades == 0)
        return "0 %";
    std::string nines = decades == 1 ? "90" : "99";
    if (decades > 2)
        nines += "." + std::string(static_cast<std::size_t>(decades - 2), '9');
    return nines + " %";
}

// A time of the axis: three decimals at most, as the smallest step is a microsecond.
std::string axisMs(double value)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    std::string label = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
    label.erase(label.find_last_not_of('0') + 1);
    if (label.back() == '.')
        label.pop_back();
    return label;
}

// The time axis up the left: grid lines and their values.
void appendTimeAxis(std::string& svg, const ChartLayout& layout)
{
    const double right = plotLeft + layout.plotWidth;
    svg += "<g class=\"times-y-axis\" font-size=\"12\" text-anchor=\"end\" fill=\"#333333\">\n";
    const int steps = static_cast<int>(std::lround(layout.timeTop / layout.timeStep));
    for (int k = 0; k <= steps; ++k)
    {
        const double value = layout.timeStep * k;
        const double y = layout.yOfMs(value);
        svg += "<line class=\"grid\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) + "\" x2=\"" + num(right) +
               "\" y2=\"" + num(y) + "\" stroke=\"#e0e0e0\" shape-rendering=\"crispEdges\"/>\n";
        svg += "<text class=\"times-y-tick\" x=\"" + num(plotLeft - 8) + "\" y=\"" + num(y + 4) + "\">" +
               axisMs(value) + "</text>\n";
    }
    svg += "</g>\n";
}

// The percentile axis along the bottom: 0 %, 50 %, 90 %, 99 %, ... with grid lines up the panel, the tail
// spread out (each further nine as wide as the 90 % before it).
void appendPercentileAxis(std::string& svg, const ChartLayout& layout)
{
    svg += "<g class=\"times-x-axis\" font-size=\"12\" text-anchor=\"middle\" fill=\"#333333\">\n";
    std::vector<std::pair<double, std::string>> ticks = {{0.5, "50 %"}};
    for (int d = 0; d <= layout.decades; ++d)
        ticks.push_back({1.0 - std::pow(10.0, -d), percentileLabel(d)});
    std::sort(ticks.begin(), ticks.end());
    for (const auto& [p, label] : ticks)
    {
        const double x = layout.xOfPercentile(p);
        svg += "<line class=\"grid\" x1=\"" + num(x) + "\" y1=\"" + num(layout.timesTop) + "\" x2=\"" +
               num(x) + "\" y2=\"" + num(layout.timesBottom + 5) +
               "\" stroke=\"#e0e0e0\" shape-rendering=\"crispEdges\"/>\n";
        svg += "<text class=\"times-x-tick\" x=\"" + num(x) + "\" y=\"" + num(layout.timesBottom + 19) +
               "\">" + label + "</text>\n";
    }
    svg += "</g>\n";
}

// The panel's frame: title, both axes and their names.
void appendTimesFrame(std::string& svg, const ChartLayout& layout)
{
    const double middle = plotLeft + layout.plotWidth / 2;
    svg += "<text class=\"times-title\" x=\"" + num(middle) + "\" y=\"" + num(layout.timesTop - 16) +
           "\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">Answer time by percentile: the "
           "slowest answers to the right</text>\n";
    appendTimeAxis(svg, layout);
    appendPercentileAxis(svg, layout);
    svg += "<path class=\"times-axes\" d=\"M" + num(plotLeft) + " " + num(layout.timesTop) + "V" +
           num(layout.timesBottom) + "H" + num(plotLeft + layout.plotWidth) +
           "\" fill=\"none\" stroke=\"#333333\" shape-rendering=\"crispEdges\"/>\n";
    svg += "<text class=\"times-x-label\" x=\"" + num(middle) + "\" y=\"" + num(layout.timesBottom + 42) +
           "\" text-anchor=\"middle\" font-size=\"14\">percentile: the share of the run's answers that came "
           "within the time</text>\n";
    const double yNameX = 22;
    const double yNameY = layout.timesTop + timesHeight / 2;
    svg += "<text class=\"times-y-label\" x=\"" + num(yNameX) + "\" y=\"" + num(yNameY) +
           "\" transform=\"rotate(-90 " + num(yNameX) + " " + num(yNameY) +
           ")\" text-anchor=\"middle\" font-size=\"14\">answer time (ms)</text>\n";
}

// A bucket's time: exact below 2048 us, else its middle, so that a run's chart and the chart of its log
// (whose rows hold each bucket's smallest time) draw the same curve.
double bucketMs(const LatencyHistogram::Bucket& b)
{
    return (static_cast<double>(b.lowUs) + static_cast<double>(b.highUs)) / 2000.0;
}

// The run's curve: each bucket's time held across the percentiles its answers cover, as one step path.
// Steps narrower than half a pixel merge into the next (the curve only rises), so the path is bounded by
// the panel's width, not the answers.
std::string percentileCurve(const ChartLayout& layout, const LatencyHistogram& times)
{
    const std::vector<LatencyHistogram::Bucket> buckets = times.buckets();
    const double total = static_cast<double>(times.count());
    std::string d;
    uint64_t below = 0;
    double drawnX = -1;
    for (std::size_t k = 0; k < buckets.size(); ++k)
    {
        const double y = layout.yOfMs(bucketMs(buckets[k]));
        if (k == 0)
        {
            d = "M" + num(plotLeft) + " " + num(y);
            drawnX = plotLeft;
        }
        below += buckets[k].count;
        const double x = layout.xOfPercentile(static_cast<double>(below) / total);
        if (x - drawnX >= 0.5 || k + 1 == buckets.size())
        {
            d += "V" + num(y) + "H" + num(std::max(x, drawnX));
            drawnX = std::max(x, drawnX);
        }
    }
    return d;
}

// A run's median and 99th percentile as its report gives them, marked on its curve.
void appendMarks(std::string& svg, const ChartLayout& layout, const RunSeries& run, const std::string& which)
{
    for (const auto& [kind, name, percentile, ms] :
         {std::tuple<const char*, const char*, double, double>{"median", " median", 0.5, run.medianMs},
          {"p99", " 99th percentile", 0.99, run.p99Ms}})
        svg += "<circle class=\"" + std::string(kind) + "\" cx=\"" + num(layout.xOfPercentile(percentile)) +
               "\" cy=\"" + num(layout.yOfMs(ms)) + "\" r=\"3.5\"><title>" + which + name + ": " +
               msText(ms) + " ms</title></circle>\n";
}

// The baselines of the floors' labels placed so far, so that a label that would fall on another (floors
// close together) moves on by a line.
double freeLabelY(std::vector<double>& taken, double y)
{
    const double lineHeight = 12;
    for (bool moved = true; moved;)
    {
        moved = false;
        for (const double other : taken)
            if (std::abs(other - y) < lineHeight)
            {
                y = other + lineHeight;
                moved = true;
            }
    }
    taken.push_back(y);
    return y;
}

// One wire-time floor across the panel at ms, with its name and value in a tooltip and as a label at its
// left end, under it.
void appendWireFloor(std::string& svg, const ChartLayout& layout, const std::string& name, double ms,
                     std::vector<double>& placed)
{
    const double y = layout.yOfMs(ms);
    svg += "<line class=\"wire-floor\" x1=\"" + num(plotLeft) + "\" y1=\"" + num(y) + "\" x2=\"" +
           num(plotLeft + layout.plotWidth) + "\" y2=\"" + num(y) +
           "\" stroke=\"#333333\" stroke-width=\"1.5\" stroke-dasharray=\"2 3\"><title>" + name + ": " +
           msText(ms) + " ms</title></line>\n";
    svg += "<text class=\"wire-floor-label\" x=\"" + num(plotLeft + 4) + "\" y=\"" +
           num(freeLabelY(placed, y + 13)) + "\" text-anchor=\"start\" font-size=\"11\" fill=\"#333333\">" +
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
                    " ms (at the top edge)";
    }
    if (!note.empty())
        svg += "<text class=\"times-beyond\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
               num(layout.timesTop - 2) + "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#444444\">" +
               note + "</text>\n";
}

// The key under the panel: per run a sample of its curve and what the panel shows of it.
void appendTimesKey(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    svg += "<g class=\"times-key\" font-size=\"13\">\n";
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        const double y = layout.timesKeyBase + keyRow * static_cast<double>(r);
        const bool second = (r / paletteSize) % 2 == 1;
        svg += "<text x=\"" + num(legendLeft - 4) + "\" y=\"" + num(y) + "\" text-anchor=\"end\">" +
               std::to_string(r + 1) + "</text>\n";
        if (runs[r].timed)
            svg += "<path d=\"M" + num(legendLeft) + " " + num(y - 4) + "h16\" stroke=\"" + colourOf(r) +
                   "\" stroke-width=\"2\"" + (second ? " stroke-dasharray=\"4 2\"" : "") + "/>\n";
        svg += "<text class=\"times-key-entry\" x=\"" + num(legendLeft + 22) + "\" y=\"" + num(y) + "\"" +
               (runs[r].timed ? "" : " fill=\"#666666\"") + ">" + answerKeyText(runs[r]) + "</text>\n";
    }
    svg += "</g>\n";
}

// One timed run in the panel: its curve, its median and 99th percentile on it.
void appendRunTimes(std::string& svg, const ChartLayout& layout, const RunSeries& run, std::size_t r)
{
    const std::string colour = colourOf(r);
    // Past the palette (the runs whose bars are striped) the colour comes again: a dashed curve and hollow
    // marks keep those runs apart.
    const bool second = (r / paletteSize) % 2 == 1;
    const std::string look =
        second ? "stroke=\"" + colour + "\" stroke-dasharray=\"4 2\"" : "stroke=\"" + colour + "\"";
    const std::string which = "run " + std::to_string(r + 1);
    const uint64_t count = run.answerTimes.count();
    svg += "<g class=\"answer-series\" " + look + " fill=\"" + (second ? std::string("#ffffff") : colour) +
           "\"><title>" + which + " (" +
           (run.port.empty() ? std::string("(port not named)") : xmlText(run.port, 40)) + "), " +
           std::to_string(count) + " answers</title>\n";
    if (count != 0)
    {
        svg += "<path class=\"answer-curve\" fill=\"none\" stroke-width=\"2\" d=\"" +
               percentileCurve(layout, run.answerTimes) + "\"/>\n";
        appendMarks(svg, layout, run, which);
    }
    svg += "</g>\n";
}

// The wire-time floors: one line per time, naming the runs at it ("runs 1, 2, 5"), so that runs at one rate
// do not pile up their labels.
void appendWireFloors(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    std::vector<std::pair<std::string, std::vector<std::size_t>>> floors;
    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        if (!runs[r].timed || wireTimeMs(runs[r]) <= 0)
            continue;
        const std::string ms = msText(wireTimeMs(runs[r]));
        const auto same =
            std::find_if(floors.begin(), floors.end(), [&](const auto& f) { return f.first == ms; });
        if (same == floors.end())
            floors.push_back({ms, {r}});
        else
            same->second.push_back(r);
    }
    std::vector<double> placed;
    for (const auto& [ms, at] : floors)
    {
        std::string which = at.size() == 1 ? "run " : "runs ";
        for (std::size_t k = 0; k < at.size(); ++k)
            which += (k == 0 ? "" : ", ") + std::to_string(at[k] + 1);
        appendWireFloor(svg, layout, which + " wire time", wireTimeMs(runs[at[0]]), placed);
    }
}

} // namespace

// What the key says of one run: its answers' figures, or why the panel has none of it.
std::string answerKeyText(const RunSeries& run)
{
    const uint64_t count = run.answerTimes.count();
    if (!run.timed)
        return run.cutShort ? "no answer times: the log stops before them (log cut short)"
                            : "no answer times: the dialogue's runs do not time their answers";
    if (count == 0)
        return "no answer received";
    const std::string dot = " \xc2\xb7 ";
    const bool part = run.answerCount > count;
    return (part ? "the times of " + std::to_string(count) + " of " + std::to_string(run.answerCount) +
                       " answers (log cut short)"
                 : std::to_string(count) + (count == 1 ? " answer" : " answers")) +
           dot + "median " + msText(run.medianMs) + " ms" + dot + "99th percentile " + msText(run.p99Ms) +
           " ms" + dot + "max " + msText(static_cast<double>(run.answerTimes.maxUs()) / 1000.0) + " ms" +
           dot + "one answer's wire time " + msText(wireTimeMs(run)) + " ms";
}

void appendAnswerTimes(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    if (!layout.timesShown)
        return;
    appendTimesFrame(svg, layout);
    appendBeyondNote(svg, layout, runs);
    svg += "<g id=\"answer-times\">\n";
    appendWireFloors(svg, layout, runs);
    bool anyAnswer = false;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].timed)
        {
            appendRunTimes(svg, layout, runs[r], r);
            anyAnswer = anyAnswer || runs[r].answerTimes.count() != 0;
        }
    if (!anyAnswer)
        svg += "<text x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
               num(layout.timesTop + timesHeight / 2) +
               "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#666666\">no answer received</text>\n";
    svg += "</g>\n";
    appendTimesKey(svg, layout, runs);
}

} // namespace chart
