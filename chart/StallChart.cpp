/*
 * Draws the runs as one SVG document, built up in a single string. The layout is computed once
 * from all the runs and then passed to the header, the panels and the legend, so that they share
 * one geometry. Each step appends to the string, and SVG paints later elements over earlier ones,
 * so the order of the calls is also the stacking order.
 */
#include "chart/StallChart.h"
#include "chart/AnswerTimePanel.h"
#include "chart/BarsPanel.h"
#include "chart/ChartLayout.h"
#include "chart/ChartLegend.h"
#include "chart/RunColours.h"
#include "chart/StallMarks.h"
#include "chart/SvgText.h"
#include "chart/TimelinePanel.h"

namespace
{

using namespace chart;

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

} // namespace

// Doubles the positions per slot until the slot count, rounded up, fits maxChartSlots: 10
// positions at width 4 take (10 + 3) / 4 = 3 slots. No positions give width 1.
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
    appendBarsPanel(svg, layout, runs);
    // After the bars, so that the marks are painted over them.
    appendStallMarks(svg, layout, runs);
    appendAnswerTimes(svg, layout, runs);
    appendTimeline(svg, layout, runs);
    appendLegend(svg, layout);
    // Closes the svg element that appendHeader left open.
    svg += "</svg>\n";
    return svg;
}
