#include "chart/ChartLegend.h"
#include "chart/RunColours.h"
#include "chart/SvgText.h"

#include <charconv>
#include <cstdint>

namespace chart
{

namespace
{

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

// " · verdict: pass (4 limits)" or " · verdict: FAIL: dropped 5.00 % > 0.50 %; p99 41.2 ms > 40 ms", as
// the console's verdict line, for a run that was judged; nothing for one that was not. At most three
// broken limits by name, so that the line stays a line.
std::string verdictText(const RunSeries& run)
{
    if (!run.judged)
        return std::string();
    const std::string dot = " \xc2\xb7 ";
    if (run.pass)
        return dot + "verdict: pass (" + std::to_string(run.limitsJudged) +
               (run.limitsJudged == 1 ? " limit)" : " limits)");
    const std::size_t shownLimits = 3;
    std::string text = dot + "verdict: FAIL";
    for (std::size_t i = 0; i < run.brokenLimits.size() && i < shownLimits; ++i)
        text += (i == 0 ? ": " : "; ") + xmlText(run.brokenLimits[i], 60);
    if (run.brokenLimits.size() > shownLimits)
        text += "; " + std::to_string(run.brokenLimits.size() - shownLimits) + " more broken";
    return text;
}

} // namespace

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
           (run.cutShort ? " \xc2\xb7 log cut short" : "") + verdictText(run) +
           (run.logName.empty() ? std::string() : " \xc2\xb7 log " + xmlText(run.logName, legendPortChars));
}

// Legend below the position axis, one line per run, so it never covers a bar.
void appendLegend(std::string& svg, const ChartLayout& layout)
{
    svg += "<g class=\"legend\" font-size=\"13\">\n";
    for (std::size_t r = 0; r < layout.legend.size(); ++r)
    {
        const double y = layout.legendBase + legendRow * static_cast<double>(r);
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

} // namespace chart
