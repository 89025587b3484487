/*
 * Marks the causes of each run over the bars: a dashed vertical line per stall position and one
 * text label per cause. appendStallMarks walks the runs in order and turns each cause into a
 * single escaped label, used both for the lines' tooltips and for the text. The markup is appended
 * to the caller's svg, so what is already there is painted underneath.
 */
#include "chart/StallMarks.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <cstdio>

namespace chart
{

namespace
{
std::string fixed1(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The x of the left edge of position p's slot: a stall before byte p is where its bar starts.
double xOfPosition(const ChartLayout& layout, uint32_t p)
{
    // Positions in one bin share an x, because the division drops the remainder: with binWidth 4,
    // bytes 4 to 7 all give slot 1.
    return plotLeft + static_cast<double>(p / layout.binWidth) * layout.slotWidth;
}

std::string labelOf(const RunSeries::Cause& cause)
{
    if (cause.periodBytes > 0)
        return "stall every " + fixed1(cause.periodBytes) + " bytes, " + fixed1(cause.periodMs) +
               " ms: " + cause.cause;
    std::string where;
    for (const uint32_t p : cause.positions)
        where += (where.empty() ? "" : ", ") + std::to_string(p);
    return "stall before byte " + where + ": " + cause.cause;
}
} // namespace

void appendStallMarks(std::string& svg, const ChartLayout& layout, const std::vector<RunSeries>& runs)
{
    // Labels one under the other at the plot's top edge, right-aligned, over the bars' empty top.
    double labelY = plotTop + 14;
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (const RunSeries::Cause& cause : runs[r].causes)
        {
            if (cause.positions.empty() || layout.positions == 0)
                continue;
            const std::string label = xmlText(labelOf(cause), 200);
            svg += "<g class=\"stall-marks\" stroke=\"" + colourOf(r) +
                   "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\">\n";
            for (const uint32_t p : cause.positions)
            {
                // A position past the table would land right of the plot; only its line is left
                // out, the cause keeps its label.
                if (p >= layout.positions)
                    continue;
                const double x = xOfPosition(layout, p);
                svg += "<line class=\"stall-mark\" x1=\"" + num(x) + "\" y1=\"" + num(plotTop) + "\" x2=\"" +
                       num(x) + "\" y2=\"" + num(plotBottom) + "\"><title>run " + std::to_string(r + 1) +
                       ": " + label + "</title></line>\n";
            }
            svg += "</g>\n";
            svg += "<text class=\"stall-period\" x=\"" + num(plotLeft + layout.plotWidth - 6) + "\" y=\"" +
                   num(labelY) + "\" text-anchor=\"end\" font-size=\"12\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\" fill=\"" + colourOf(r) + "\">run " +
                   std::to_string(r + 1) + ": " + label + "</text>\n";
            // Carried on from run to run, so labels of different runs don't overlap either:
            // baselines at plotTop + 14, then + 30, then + 46.
            labelY += 16;
        }
}

} // namespace chart
