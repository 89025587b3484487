/*
 * Draws the bar chart of empty reads as SVG text, appended to a string the caller owns. All
 * scales, bins and widths come ready from the layout; the code here turns them into coordinates
 * and keeps no state between calls. One entry point runs the steps in painting order: grid and
 * tick labels, then a group of bars per run, then the axis lines and names. The layout must have
 * been built from the same runs in the same order, since its bins are looked up by run index.
 */
#include "chart/BarsPanel.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <algorithm>

namespace chart
{

namespace
{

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
        // Stops before the addition could pass the top. With a top near the 64-bit limit the sum
        // would wrap to a small value and the loop would never end.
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
    // Allows one label per 44 pixels of plot, and at least one, so that the doubling below comes
    // to an end.
    const std::size_t maxLabels = std::max<std::size_t>(1, static_cast<std::size_t>(layout.plotWidth / 44));
    std::size_t labelStep = binWidth;
    // The division rounds up to the number of labels a step gives. For 100 unbinned positions and
    // room for 20 labels, the steps 1, 2, 4 and 8 give 100, 50, 25 and 13 labels, so 8 is taken.
    while ((layout.positions + labelStep - 1) / labelStep > maxLabels)
        labelStep *= 2;
    svg += "<g class=\"x-axis\" font-size=\"12\" text-anchor=\"middle\" fill=\"#333333\">\n";
    for (std::size_t p = 0; p < layout.positions; p += labelStep)
    {
        // Exact, as the label step starts at the bin width and only doubles: each label falls on
        // the first position of a bin.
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
        // The bins cover this run's own positions, so a run with a shorter answer than the longest
        // simply has no bars in the later slots.
        for (std::size_t b = 0; b < layout.bins[r].size(); ++b)
        {
            const uint64_t sum = layout.bins[r][b];
            const double y = layout.yOf(sum);
            const std::size_t first = b * binWidth;
            // The last bin may be only partly filled: with 10 positions in bins of 4, the third
            // bin starts at 8 and ends at 9, not 11.
            const std::size_t last = std::min(first + binWidth, runs[r].emptyReads.size()) - 1;
            const std::string where =
                first == last ? "position " + std::to_string(first)
                              : "positions " + std::to_string(first) + "\xe2\x80\x93" + std::to_string(last);
            // Half the slot's gap lies on either side of its bars, which stand side by side in run
            // order. With slots of 20, a gap of 4 and two runs, bars are 8 wide, and the second
            // run's bar in slot 3 starts at 60 + 2 + 8 = 70 from the plot's left.
            svg += "<rect class=\"bar\" x=\"" +
                   num(plotLeft + static_cast<double>(b) * layout.slotWidth + layout.gap / 2 +
                       static_cast<double>(r) * layout.barWidth) +
                   "\" y=\"" + num(y) + "\" width=\"" + num(layout.barWidth) + "\" height=\"" +
                   num(plotBottom - y) + "\"><title>run " + std::to_string(r + 1) + " (" + name + "), " +
                   where + ": " + std::to_string(sum) + " empty reads</title></rect>\n";
        }
        svg += "</g>\n";
    }
    // The layout's position count is that of the longest run, so 0 means that no run has a bar.
    if (layout.positions != 0)
        return;
    // A log cut short before its table (a killed run) has none yet: its timeline may still show the run.
    const bool allCut = !runs.empty() && std::all_of(runs.begin(), runs.end(),
                                                     [](const RunSeries& run)
                                                     { return run.cutShort && run.emptyReads.empty(); });
    // The note blames a cut log only if every run was cut short; a single complete run without
    // positions, or no runs at all, gives the general text.
    svg += "<text class=\"bars-note\" x=\"" + num(plotLeft + layout.plotWidth / 2) + "\" y=\"" +
           num(plotTop + plotHeight / 2) + "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#666666\">" +
           (allCut ? "no empty-read table: the log stops before the run wrote it (log cut short)"
                   : "no byte positions to show") +
           "</text>\n";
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
    // Turned about its own anchor point, so the name reads upwards and stays centred on the plot's
    // height.
    svg += "<text class=\"y-label\" x=\"" + num(yNameX) + "\" y=\"" + num(yNameY) +
           "\" transform=\"rotate(-90 " + num(yNameX) + " " + num(yNameY) +
           ")\" text-anchor=\"middle\" font-size=\"14\">" +
           (binWidth == 1 ? "empty reads" : "empty reads per bin") + "</text>\n";
}

} // namespace

void appendBarsPanel(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    // SVG paints later elements over earlier ones: the grid has to come before the bars, and the
    // axis lines after them, or the bars would cover their edges.
    appendCountAxis(svg, layout);
    appendPositionAxis(svg, layout);
    appendBars(svg, layout, runs);
    appendAxes(svg, layout);
}

} // namespace chart
