#include "chart/StallChart.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

// The chart as a reader of SVG sees it: parsed by libxml2, queried with XPath.
class SvgDocument
{
public:
    explicit SvgDocument(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "chart.svg", nullptr,
                            XML_PARSE_NONET),
              xmlFreeDoc)
    {
        if (doc)
        {
            context.reset(xmlXPathNewContext(doc.get()));
            xmlXPathRegisterNs(context.get(), BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
        }
    }

    bool ok() const { return doc != nullptr && context != nullptr; }

    std::vector<xmlNodePtr> nodes(const std::string& xpath) const
    {
        std::vector<xmlNodePtr> found;
        std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
            xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context.get()), xmlXPathFreeObject);
        if (result && result->nodesetval)
            for (int i = 0; i < result->nodesetval->nodeNr; ++i)
                found.push_back(result->nodesetval->nodeTab[i]);
        return found;
    }

    std::vector<std::string> texts(const std::string& xpath) const
    {
        std::vector<std::string> out;
        for (xmlNodePtr node : nodes(xpath))
            out.push_back(text(node));
        return out;
    }

    static std::string text(xmlNodePtr node)
    {
        xmlChar* content = xmlNodeGetContent(node);
        std::string out = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return out;
    }

    static std::string attribute(xmlNodePtr node, const char* name)
    {
        xmlChar* value = xmlGetProp(node, BAD_CAST name);
        const std::string out = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return out;
    }

    static double number(xmlNodePtr node, const char* attribute)
    {
        xmlChar* value = xmlGetProp(node, BAD_CAST attribute);
        const double out = value ? std::strtod(reinterpret_cast<const char*>(value), nullptr) : -1e9;
        xmlFree(value);
        return out;
    }

private:
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context{nullptr, xmlXPathFreeContext};
};

// The count axis as drawn: pixels per empty read and where 0 is, from the grid lines and their labels.
struct Scale
{
    double zeroY = 0;
    double perCount = 0;
    double top = 0;
};

Scale countScale(const SvgDocument& svg)
{
    const std::vector<xmlNodePtr> grid = svg.nodes("//s:g[@class='y-axis']/s:line[@class='grid']");
    const std::vector<std::string> labels = svg.texts("//s:g[@class='y-axis']/s:text[@class='y-tick']");
    Scale scale;
    if (grid.size() < 2 || grid.size() != labels.size())
        return scale;
    scale.zeroY = SvgDocument::number(grid.front(), "y1");
    scale.top = std::stod(labels.back());
    EXPECT_EQ(labels.front(), "0");
    scale.perCount = (scale.zeroY - SvgDocument::number(grid.back(), "y1")) / scale.top;
    return scale;
}

RunSeries run(const std::string& port, const std::string& start, double rate, uint32_t received,
              uint32_t dropped, std::vector<uint32_t> table)
{
    RunSeries r;
    r.port = port;
    r.startTime = start;
    r.answersPerSecond = rate;
    r.received = received;
    r.dropped = dropped;
    r.emptyReads = std::move(table);
    return r;
}

// A clean run and one that stalls at byte 32, as the simulator's split answers make it.
std::vector<RunSeries> twoRuns()
{
    std::vector<uint32_t> clean(64, 120);
    clean[0] = 630;
    std::vector<uint32_t> stalled(64, 125);
    stalled[32] = 5550;
    stalled[63] = 0;
    return {run("/dev/ttyUSB0", "2026-12-15 10:46:28", 28.04, 300, 0, clean),
            run("/dev/serial/by-id/usb-FTDI", "2026-12-15 10:46:40", 18.5, 299, 1, stalled)};
}

// Every bar of every run: its height against the table through the drawn scale, and its place.
void expectBarsMatch(const SvgDocument& svg, const std::vector<std::vector<uint64_t>>& expected)
{
    const Scale scale = countScale(svg);
    ASSERT_GT(scale.perCount, 0);
    const std::vector<xmlNodePtr> groups = svg.nodes("//s:g[@class='series']");
    ASSERT_EQ(groups.size(), expected.size());
    std::vector<std::string> fills;
    for (std::size_t r = 0; r < expected.size(); ++r)
    {
        const std::vector<xmlNodePtr> bars =
            svg.nodes("//s:g[@class='series'][" + std::to_string(r + 1) + "]/s:rect[@class='bar']");
        ASSERT_EQ(bars.size(), expected[r].size()) << "run " << r;
        double previousX = -1;
        for (std::size_t b = 0; b < bars.size(); ++b)
        {
            SCOPED_TRACE("run " + std::to_string(r) + " bar " + std::to_string(b));
            const double y = SvgDocument::number(bars[b], "y");
            const double height = SvgDocument::number(bars[b], "height");
            EXPECT_NEAR(height, static_cast<double>(expected[r][b]) * scale.perCount, 0.011);
            EXPECT_NEAR(y + height, scale.zeroY, 0.011);
            EXPECT_LE(expected[r][b], scale.top);
            EXPECT_GT(SvgDocument::number(bars[b], "x"), previousX);
            previousX = SvgDocument::number(bars[b], "x");
        }
        xmlChar* fill = xmlGetProp(groups[r], BAD_CAST "fill");
        fills.push_back(fill ? reinterpret_cast<const char*>(fill) : "");
        xmlFree(fill);
    }
    for (std::size_t r = 1; r < fills.size(); ++r)
        EXPECT_NE(fills[r], fills[r - 1]);
}

std::vector<std::vector<uint64_t>> tablesOf(const std::vector<RunSeries>& runs)
{
    std::vector<std::vector<uint64_t>> tables;
    for (const RunSeries& r : runs)
        tables.emplace_back(r.emptyReads.begin(), r.emptyReads.end());
    return tables;
}

} // namespace

TEST(StallChart, BarsFollowTheTablesOnTheDrawnScaleWithALegendPerRun)
{
    std::vector<RunSeries> runs = twoRuns();
    // The second run's log has a LINK section (a scripted run); the first is the dialogue's.
    runs[1].baudRate = 115200;
    runs[1].reader = "prompt";
    runs[1].ofWireLimit = 0.97251;
    const std::string text = renderStallChart(runs);
    EXPECT_EQ(renderStallChart(runs), text); // same runs, same bytes
    const SvgDocument svg(text);
    ASSERT_TRUE(svg.ok());
    expectBarsMatch(svg, tablesOf(runs));

    // Bars of one position side by side: run 2's bar right of run 1's, both before the next position.
    const auto x = [&](int run, int bar)
    {
        return SvgDocument::number(
            svg.nodes("//s:g[@class='series'][" + std::to_string(run) + "]/s:rect")[bar], "x");
    };
    EXPECT_GT(x(2, 32), x(1, 32));
    EXPECT_LT(x(2, 32), x(1, 33));
    // A scale that holds the stall and ends on a round value.
    EXPECT_EQ(countScale(svg).top, 6000);

    EXPECT_EQ(svg.texts("//s:text[@class='legend-entry']"),
              (std::vector<std::string>{"/dev/ttyUSB0 \xc2\xb7 started 2026-12-15 10:46:28 \xc2\xb7 28.0 "
                                        "answers/s \xc2\xb7 dropped 0 of 300",
                                        "/dev/serial/by-id/usb-FTDI \xc2\xb7 started 2026-12-15 10:46:40 "
                                        "\xc2\xb7 18.5 answers/s \xc2\xb7 0.973 of the wire limit (115200 "
                                        "baud, prompt reader) \xc2\xb7 dropped 1 of 300"}));
    EXPECT_EQ(svg.texts("//s:text[@class='title']"),
              std::vector<std::string>{"Empty reads per byte position"});
    EXPECT_EQ(svg.texts("//s:text[@class='x-label']"),
              std::vector<std::string>{"byte position in the answer"});
    EXPECT_EQ(svg.texts("//s:text[@class='y-label']"), std::vector<std::string>{"empty reads"});
    // Position labels under their bars, readable: 0 first, every few positions.
    const std::vector<std::string> positions = svg.texts("//s:text[@class='x-tick']");
    ASSERT_GE(positions.size(), 8u);
    EXPECT_EQ(positions[0], "0");
    EXPECT_EQ(svg.nodes("//s:g[@class='series'][1]/s:rect[33]/s:title").size(), 1u);
    EXPECT_EQ(SvgDocument::text(svg.nodes("//s:g[@class='series'][2]/s:rect[33]/s:title")[0]),
              "run 2 (/dev/serial/by-id/usb-FTDI), position 32: 5550 empty reads");

    // The legend stays below the plot: every legend line under the lowest bar.
    double lowestBar = 0;
    for (xmlNodePtr bar : svg.nodes("//s:rect[@class='bar']"))
        lowestBar = std::max(lowestBar, SvgDocument::number(bar, "y") + SvgDocument::number(bar, "height"));
    for (xmlNodePtr entry : svg.nodes("//s:g[@class='legend']/*"))
        EXPECT_GT(SvgDocument::number(entry, "y"), lowestBar + 40);
}

// Past the palette's colours runs still look apart (stripes of the colours), each legend line has the run's
// number and names its log, and an interrupted run says so: the same log given twice is told apart by
// its number only, but a run of the same port and second is told by its log.
// What keeping in step found shows in the legend where it is not 0, and "not realigned" for a run that
// did not keep in step; a log without the counts shows none.
TEST(StallChart, TheLegendShowsWhatKeepingInStepFound)
{
    std::vector<RunSeries> runs = twoRuns();
    runs[0].stepCounted = true;
    runs[0].resync = true;
    runs[0].outOfStep = 9;
    runs[0].discardedBytes = 288;
    runs[0].lateAnswers = 9;
    runs[0].longestLateMs = 39.709;
    runs[1].stepCounted = true;
    runs[1].resync = false;
    runs[1].outOfStep = 0;
    const SvgDocument svg(renderStallChart(runs));
    ASSERT_TRUE(svg.ok());
    const std::vector<std::string> legend = svg.texts("//s:text[@class='legend-entry']");
    ASSERT_EQ(legend.size(), 2u);
    EXPECT_NE(
        legend[0].find("dropped 0 of 300 \xc2\xb7 9 out of step \xc2\xb7 288 bytes set aside \xc2\xb7 9 "
                       "late up to 39.709 ms"),
        std::string::npos)
        << legend[0];
    const std::string notRealigned = "dropped 1 of 300 \xc2\xb7 not realigned";
    ASSERT_GE(legend[1].size(), notRealigned.size());
    EXPECT_EQ(legend[1].substr(legend[1].size() - notRealigned.size()), notRealigned);
}

// A judged run's legend gives its verdict as the console's verdict line does: pass with the number of
// limits, or FAIL with the broken ones (the first three, then how many more); a run that was not judged
// says nothing of a verdict.
TEST(StallChart, TheLegendGivesAJudgedRunsVerdict)
{
    std::vector<RunSeries> runs = twoRuns();
    runs.push_back(runs[1]);
    runs[0].judged = true;
    runs[0].pass = true;
    runs[0].limitsJudged = 4;
    runs[1].judged = true;
    runs[1].limitsJudged = 5;
    runs[1].brokenLimits = {"dropped 0.33 % > 0.00 %", "p99 41.2 ms > 40 ms", "max 2003.4 ms > 200 ms",
                            "outage 2.1 s > 0 s"};
    const SvgDocument svg(renderStallChart(runs));
    ASSERT_TRUE(svg.ok());
    const std::vector<std::string> legend = svg.texts("//s:text[@class='legend-entry']");
    ASSERT_EQ(legend.size(), 3u);
    EXPECT_NE(legend[0].find(" \xc2\xb7 verdict: pass (4 limits)"), std::string::npos) << legend[0];
    EXPECT_NE(legend[1].find(" \xc2\xb7 verdict: FAIL: dropped 0.33 % > 0.00 %; p99 41.2 ms > 40 ms; max "
                             "2003.4 ms > 200 ms; 1 more broken"),
              std::string::npos)
        << legend[1];
    EXPECT_EQ(legend[2].find("verdict"), std::string::npos) << legend[2];
    // As it was drawn before runs were judged.
    const SvgDocument before(renderStallChart(twoRuns()));
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(legend[2], before.texts("//s:text[@class='legend-entry']").at(1));
}

TEST(StallChart, EveryRunLooksApartAndItsLegendNamesItsLog)
{
    std::vector<RunSeries> runs;
    for (int i = 0; i < 11; ++i)
    {
        runs.push_back(run("/dev/ttyUSB0", "2026-12-15 10:46:28", 28.04, 300, 0, {1, 2, 3}));
        runs.back().logName = "serialtest-2026.12.15-10.46.28-" + std::to_string(i) + ".txt";
    }
    runs[9].interrupted = true;
    const std::string text = renderStallChart(runs);
    const SvgDocument svg(text);
    ASSERT_TRUE(svg.ok());
    std::vector<std::string> fills;
    for (xmlNodePtr group : svg.nodes("//s:g[@class='series']"))
    {
        xmlChar* fill = xmlGetProp(group, BAD_CAST "fill");
        fills.push_back(reinterpret_cast<const char*>(fill));
        xmlFree(fill);
    }
    ASSERT_EQ(fills.size(), 11u);
    for (std::size_t a = 0; a < fills.size(); ++a)
        for (std::size_t b = a + 1; b < fills.size(); ++b)
            EXPECT_NE(fills[a], fills[b]) << a << " " << b;
    // A striped fill is defined in the document, in the colour of its round's run.
    EXPECT_EQ(svg.nodes("//s:pattern[@id='run9-fill']/s:rect[1][@fill='" + fills[0] + "']").size(), 1u)
        << text;

    const std::vector<std::string> numbers = svg.texts("//s:text[@class='legend-number']");
    const std::vector<std::string> legend = svg.texts("//s:text[@class='legend-entry']");
    ASSERT_EQ(numbers.size(), 11u);
    ASSERT_EQ(legend.size(), 11u);
    for (std::size_t r = 0; r < legend.size(); ++r)
    {
        EXPECT_EQ(numbers[r], std::to_string(r + 1));
        const std::string tail = std::string(r == 9 ? " \xc2\xb7 interrupted" : "") +
                                 " \xc2\xb7 log serialtest-2026.12.15-10.46.28-" + std::to_string(r) + ".txt";
        EXPECT_EQ(legend[r].substr(legend[r].size() - std::min(legend[r].size(), tail.size())), tail);
    }
    EXPECT_EQ(legend[0].find("interrupted"), std::string::npos);
}

// The share of the wire limit as the legend gives it; above 1 the port did not pace bytes like a serial
// line (a pseudo-terminal, a fast virtual port) and a share would mean nothing, so the legend says that.
TEST(StallChart, AShareAboveTheWireLimitIsNamedForWhatItIs)
{
    const struct
    {
        double share;
        const char* shown;
    } cases[] = {
        {0.97251, "\xc2\xb7 0.973 of the wire limit (19200 baud, prompt reader) \xc2\xb7"},
        {1.0, "\xc2\xb7 1.000 of the wire limit (19200 baud, prompt reader) \xc2\xb7"},
        {27.5, "\xc2\xb7 faster than the wire limit: the port does not pace like a serial line (19200 baud, "
               "prompt reader) \xc2\xb7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.share);
        std::vector<RunSeries> runs = twoRuns();
        runs[1].baudRate = 19200;
        runs[1].reader = "prompt";
        runs[1].ofWireLimit = c.share;
        const SvgDocument svg(renderStallChart(runs));
        ASSERT_TRUE(svg.ok());
        const std::vector<std::string> legend = svg.texts("//s:text[@class='legend-entry']");
        ASSERT_EQ(legend.size(), 2u);
        EXPECT_NE(legend[1].find(c.shown), std::string::npos) << legend[1];
    }
}

TEST(StallChart, LongTablesAreBinnedAndSaySo)
{
    const struct
    {
        std::size_t positions;
        std::size_t binWidth;
    } widths[] = {{0, 1}, {8, 1}, {256, 1}, {257, 2}, {512, 2}, {513, 4}, {1000, 4}, {65536, 256}};
    for (const auto& w : widths)
        EXPECT_EQ(chartBinWidth(w.positions), w.binWidth) << w.positions;

    std::vector<uint32_t> table(1000);
    for (std::size_t p = 0; p < table.size(); ++p)
        table[p] = static_cast<uint32_t>(p % 7 == 0 ? 4000000000u : p);
    const std::vector<uint32_t> shorter(table.begin(), table.begin() + 10);
    const std::vector<RunSeries> runs = {run("a", "10:00:00", 7.4, 10, 0, table),
                                         run("b", "10:00:01", 7.4, 10, 0, shorter)};
    std::vector<std::vector<uint64_t>> sums(2);
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (std::size_t p = 0; p < runs[r].emptyReads.size(); ++p)
        {
            if (p % 4 == 0)
                sums[r].push_back(0);
            sums[r].back() += runs[r].emptyReads[p];
        }
    const SvgDocument svg(renderStallChart(runs));
    ASSERT_TRUE(svg.ok());
    expectBarsMatch(svg, sums);
    EXPECT_EQ(svg.texts("//s:text[@class='x-label']"),
              std::vector<std::string>{
                  "byte position in the answer (positions binned by 4: each bar is the sum of 4 "
                  "positions)"});
    EXPECT_EQ(svg.texts("//s:text[@class='y-label']"), std::vector<std::string>{"empty reads per bin"});
    // A bin's label says which positions it holds; the last bin of the shorter run holds only two.
    EXPECT_EQ(SvgDocument::text(svg.nodes("//s:g[@class='series'][1]/s:rect[2]/s:title")[0]),
              "run 1 (a), positions 4\xe2\x80\x93"
              "7: " +
                  std::to_string(sums[0][1]) + " empty reads");
    EXPECT_EQ(SvgDocument::text(svg.nodes("//s:g[@class='series'][2]/s:rect[3]/s:title")[0]),
              "run 2 (b), positions 8\xe2\x80\x93"
              "9: 17 empty reads");
}

// Port names come from outside: markup, quotes, non-ASCII, bytes that are not UTF-8, control characters.
TEST(StallChart, TextFromOutsideStaysText)
{
    const struct
    {
        std::string port;
        std::string shown;
    } cases[] = {
        {"<script>&amp;\"'</script>", "<script>&amp;\"'</script>"},
        {"COM3 \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c", "COM3 \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c"},
        {"bad \xff\xfe utf8 \xc3", "bad \xef\xbf\xbd\xef\xbf\xbd utf8 \xef\xbf\xbd"},
        {"overlong \xc0\xaf \xe0\x80\xaf surrogate \xed\xa0\x80",
         "overlong \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd surrogate "
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0bell\x07tab\tcr\r", 16), "nul\xef\xbf\xbd"
                                                    "bell\xef\xbf\xbdtab cr "},
        {"", "(port not named)"},
        {std::string(300, 'p'), std::string(100, 'p') + "\xe2\x80\xa6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.port);
        const SvgDocument svg(renderStallChart({run(c.port, "2026-12-15 <b>", 1.25, 1, 0, {1, 2})}));
        ASSERT_TRUE(svg.ok());
        const std::vector<std::string> legend = svg.texts("//s:text[@class='legend-entry']");
        ASSERT_EQ(legend.size(), 1u);
        EXPECT_EQ(legend[0].substr(0, legend[0].find(" \xc2\xb7 started")), c.shown);
        EXPECT_NE(legend[0].find("started 2026-12-15 <b>"), std::string::npos);
    }
}

TEST(StallChart, NoRunsOrNoPositionsStillMakeAnImage)
{
    for (const std::vector<RunSeries>& runs :
         {std::vector<RunSeries>{}, std::vector<RunSeries>{run("a", "10:00:00", 0, 0, 0, {})}})
    {
        const SvgDocument svg(renderStallChart(runs));
        ASSERT_TRUE(svg.ok());
        EXPECT_TRUE(svg.nodes("//s:rect[@class='bar']").empty());
        EXPECT_EQ(svg.texts("//s:g[@class='y-axis']/s:text"), (std::vector<std::string>{"0", "1"}));
    }
}

namespace
{
// A timed run: answers to the requests given with the times given, its median and 99th percentile, and
// one answer's wire time of (1 + 64) bytes at the rate.
RunSeries timedRun(const std::string& port, std::vector<uint32_t> requests, std::vector<uint64_t> times,
                   uint32_t sent, double medianMs, double p99Ms, uint32_t baud)
{
    RunSeries r = run(port, "2026-12-15 11:00:00", 25.0, static_cast<uint32_t>(times.size()),
                      sent - static_cast<uint32_t>(times.size()), std::vector<uint32_t>(64, 3));
    r.timed = true;
    // Only the times go into the chart, through the bounded histogram; the requests say which were dropped.
    (void)requests;
    for (const uint64_t t : times)
        r.answerTimes.add(t);
    r.medianMs = medianMs;
    r.p99Ms = p99Ms;
    r.requestBytes = 1;
    r.answerBytes = 64;
    r.baudRate = baud;
    return r;
}

// A clean run at 19200 baud, and one at 115200 whose every fourth answer stalls and whose requests 3 and
// 7 got no answer.
std::vector<RunSeries> timedRuns()
{
    return {timedRun("/dev/ttyUSB0", {0, 1, 2, 3, 4, 5}, {34100, 34000, 34200, 34100, 34300, 34000}, 6, 34.1,
                     34.3, 19200),
            timedRun("COM3 <&> \xff", {0, 1, 2, 4, 5, 6, 8, 9},
                     {6000, 6100, 6000, 22000, 6000, 6100, 22100, 6000}, 10, 6.05, 22.1, 115200)};
}

// The time axis as drawn: pixels per ms and where 0 ms is, from the panel's grid lines and their labels.
Scale timeScale(const SvgDocument& svg)
{
    const std::vector<xmlNodePtr> grid = svg.nodes("//s:g[@class='times-y-axis']/s:line[@class='grid']");
    const std::vector<std::string> labels = svg.texts("//s:g[@class='times-y-axis']/s:text");
    Scale scale;
    if (grid.size() < 2 || grid.size() != labels.size())
        return scale;
    EXPECT_EQ(labels.front(), "0");
    scale.zeroY = SvgDocument::number(grid.front(), "y1");
    scale.top = std::stod(labels.back());
    scale.perCount = (scale.zeroY - SvgDocument::number(grid.back(), "y1")) / scale.top;
    return scale;
}
// The height of the answer-time panel as drawn: from its 0 ms grid line to its top one.
double timesPanelHeight(const SvgDocument& svg)
{
    const std::vector<xmlNodePtr> grid = svg.nodes("//s:g[@class='times-y-axis']/s:line[@class='grid']");
    return grid.size() < 2 ? 0
                           : SvgDocument::number(grid.front(), "y1") - SvgDocument::number(grid.back(), "y1");
}
} // namespace

// The horizontal steps of a curve "M x y V y H x V y H x ...": each as (from x, to x, y).
std::vector<std::array<double, 3>> curveSteps(const std::string& d)
{
    std::vector<std::array<double, 3>> steps;
    double x = 0;
    double y = 0;
    for (std::size_t at = 0; at < d.size();)
    {
        const char command = d[at++];
        std::size_t used = 0;
        const double value = std::stod(d.substr(at), &used);
        at += used;
        if (command == 'M')
        {
            x = value;
            used = 0;
            y = std::stod(d.substr(at), &used);
            at += used;
        }
        else if (command == 'V')
            y = value;
        else if (command == 'H')
        {
            steps.push_back({x, value, y});
            x = value;
        }
    }
    return steps;
}

// The panel under the legend: per run the time of its answers against their percentile, the tail spread
// out (0 %, 90 %, 99 %, ... equally apart), drawn from the bounded histogram: along every step of the
// curve the time is the one the histogram gives for that percentile; the median and 99th percentile of
// the report marked on it, the wire-time floor as a line, and a key under the panel with the figures.
TEST(StallChart, TheAnswerTimesPanelDrawsEachRunsPercentileCurve)
{
    const std::vector<RunSeries> runs = timedRuns();
    const std::string text = renderStallChart(runs);
    EXPECT_EQ(renderStallChart(runs), text);
    const SvgDocument svg(text);
    ASSERT_TRUE(svg.ok());
    ASSERT_EQ(svg.nodes("//s:g[@id='answer-times']").size(), 1u);
    EXPECT_EQ(svg.texts("//s:text[@class='times-title']"),
              std::vector<std::string>{"Answer time by percentile: the slowest answers to the right"});
    // A round top that holds the slowest answer (34.3 ms).
    const Scale scale = timeScale(svg);
    ASSERT_GT(scale.perCount, 0);
    EXPECT_EQ(scale.top, 40);
    const auto yOfMs = [&](double ms) { return scale.zeroY - ms * scale.perCount; };
    // The percentile axis: 0 %, 50 %, 90 %, 99 %, each further nine a decade of 1/(1-p) as wide as the first.
    const std::vector<std::string> labels = svg.texts("//s:text[@class='times-x-tick']");
    const std::vector<xmlNodePtr> ticks = svg.nodes("//s:text[@class='times-x-tick']");
    ASSERT_EQ(labels, (std::vector<std::string>{"0 %", "50 %", "90 %", "99 %"}));
    const double x0 = SvgDocument::number(ticks[0], "x");
    const double decade = SvgDocument::number(ticks[2], "x") - x0;
    EXPECT_NEAR(SvgDocument::number(ticks[3], "x") - x0, 2 * decade, 0.011);
    EXPECT_NEAR(SvgDocument::number(ticks[1], "x") - x0, std::log10(2.0) * decade, 0.011);
    const auto xOf = [&](double p) { return x0 + std::log10(1 / (1 - p)) * decade; };

    for (std::size_t r = 0; r < runs.size(); ++r)
    {
        SCOPED_TRACE("run " + std::to_string(r + 1));
        const std::string group =
            "//s:g[@id='answer-times']/s:g[@class='answer-series'][" + std::to_string(r + 1) + "]";
        const std::vector<xmlNodePtr> curve = svg.nodes(group + "/s:path[@class='answer-curve']");
        ASSERT_EQ(curve.size(), 1u);
        const std::vector<std::array<double, 3>> steps = curveSteps(SvgDocument::attribute(curve[0], "d"));
        ASSERT_FALSE(steps.empty());
        EXPECT_NEAR(steps.front()[0], x0, 0.011);
        double previousY = scale.zeroY + 1;
        for (const auto& [from, to, y] : steps)
        {
            // The time only rises with the percentile, and is the histogram's at the step's middle.
            EXPECT_LE(y, previousY + 0.011);
            previousY = y;
            if (to - from < 0.1)
                continue;
            const double p = 1 - std::pow(10.0, -((from + to) / 2 - x0) / decade);
            EXPECT_NEAR((scale.zeroY - y) / scale.perCount,
                        static_cast<double>(runs[r].answerTimes.percentileUs(p * 100)) / 1000.0, 0.05)
                << "at " << p * 100 << " %";
        }
        // The slowest answer reaches the right edge.
        EXPECT_NEAR((scale.zeroY - steps.back()[2]) / scale.perCount, runs[r].answerTimes.maxUs() / 1000.0,
                    0.05);
        const auto mark = [&](const std::string& kind)
        {
            const std::vector<xmlNodePtr> found = svg.nodes(group + "/s:circle[@class='" + kind + "']");
            return found.size() == 1 ? std::array<double, 2>{SvgDocument::number(found[0], "cx"),
                                                             SvgDocument::number(found[0], "cy")}
                                     : std::array<double, 2>{-1, -1};
        };
        EXPECT_NEAR(mark("median")[0], xOf(0.5), 0.011);
        EXPECT_NEAR(mark("median")[1], yOfMs(runs[r].medianMs), 0.011);
        EXPECT_NEAR(mark("p99")[0], xOf(0.99), 0.011);
        EXPECT_NEAR(mark("p99")[1], yOfMs(runs[r].p99Ms), 0.011);
        const std::vector<xmlNodePtr> floor =
            svg.nodes("//s:g[@id='answer-times']/s:line[@class='wire-floor']");
        ASSERT_EQ(floor.size(), runs.size());
        EXPECT_NEAR(SvgDocument::number(floor[r], "y1"), yOfMs(65 * 10 * 1000.0 / runs[r].baudRate), 0.011);
    }
    EXPECT_EQ(svg.texts("//s:g[@id='answer-times']/s:g[@class='answer-series']/s:title"),
              (std::vector<std::string>{"run 1 (/dev/ttyUSB0), 6 answers",
                                        "run 2 (COM3 <&> \xef\xbf\xbd), 8 answers"}));
    EXPECT_EQ(svg.texts("//s:g[@id='answer-times']//s:circle/s:title"),
              (std::vector<std::string>{"run 1 median: 34.100 ms", "run 1 99th percentile: 34.300 ms",
                                        "run 2 median: 6.050 ms", "run 2 99th percentile: 22.100 ms"}));
    const std::string dot = " \xc2\xb7 ";
    EXPECT_EQ(
        svg.texts("//s:g[@class='times-key']/s:text[@class='times-key-entry']"),
        (std::vector<std::string>{"6 answers" + dot + "median 34.100 ms" + dot + "99th percentile 34.300 ms" +
                                      dot + "max 34.300 ms" + dot + "one answer's wire time 33.854 ms",
                                  "8 answers" + dot + "median 6.050 ms" + dot + "99th percentile 22.100 ms" +
                                      dot + "max 22.100 ms" + dot + "one answer's wire time 5.642 ms"}));
    // The legend that names the runs' colours sits right under the bars, above this panel; the key under it.
    const double panelTop = SvgDocument::number(svg.nodes("//s:g[@class='times-y-axis']/s:line")[0], "y1") -
                            timesPanelHeight(svg);
    for (xmlNodePtr entry : svg.nodes("//s:g[@class='legend']/*"))
        EXPECT_LT(SvgDocument::number(entry, "y"), panelTop);
    for (xmlNodePtr entry : svg.nodes("//s:g[@class='times-key']/*[@y]"))
        EXPECT_GT(SvgDocument::number(entry, "y"), scale.zeroY + 40);
}

// Runs past the eight colours stay apart in the answer-time panel too: their curves are dashed and their
// marks hollow, as their bars have stripes.
TEST(StallChart, RunsPastTheColoursStayApartInThePanel)
{
    std::vector<RunSeries> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(timedRun("/dev/ttyUSB0", {0, 1}, {34100, 34000}, 2, 34.05, 34.1, 19200));
    const SvgDocument svg(renderStallChart(runs));
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(
        svg.nodes("//s:g[@class='answer-series'][s:path[@class='answer-curve']][s:circle[@class='median']]")
            .size(),
        16u);
    const auto look = [&](const std::string& node, std::size_t r)
    {
        const std::vector<xmlNodePtr> found = svg.nodes(node);
        if (r >= found.size())
            return std::string("<missing>");
        std::string attributes;
        for (const char* name : {"fill", "stroke", "stroke-dasharray"})
        {
            xmlChar* value = xmlGetProp(found[r], BAD_CAST name);
            attributes += std::string(name) + "=" +
                          (value != nullptr ? reinterpret_cast<const char*>(value) : "") + " ";
            xmlFree(value);
        }
        return attributes;
    };
    for (std::size_t a = 0; a < runs.size(); ++a)
        for (std::size_t b = a + 1; b < runs.size(); ++b)
        {
            SCOPED_TRACE(std::to_string(a + 1) + " and " + std::to_string(b + 1));
            // The group's look is that of its curve and its marks.
            EXPECT_NE(look("//s:g[@class='answer-series']", a), look("//s:g[@class='answer-series']", b));
        }
}

// Runs that were not timed (the dialogue's logs) get no panel of their own; beside a timed run the key says
// why they have no curve. Timed runs without answers get the panel with a note, and the floor still says
// what the line allows.
TEST(StallChart, ThePanelIsOnlyForTimedRuns)
{
    const SvgDocument untimed(renderStallChart(twoRuns()));
    ASSERT_TRUE(untimed.ok());
    EXPECT_TRUE(untimed.nodes("//*[@id='answer-times']").empty());
    EXPECT_TRUE(untimed.nodes("//s:text[@class='times-title']").empty());

    std::vector<RunSeries> runs = twoRuns();
    runs.push_back(timedRun("/dev/ttyACM0", {}, {}, 5, 0, 0, 57600));
    const SvgDocument empty(renderStallChart(runs));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.nodes("//s:path[@class='answer-curve']").empty());
    EXPECT_EQ(empty.nodes("//s:g[@id='answer-times']/s:g[@class='answer-series']").size(), 1u);
    EXPECT_EQ(empty.texts("//s:g[@id='answer-times']/s:line/s:title"),
              std::vector<std::string>{"run 3 wire time: 11.285 ms"});
    EXPECT_EQ(empty.texts("//s:g[@id='answer-times']/s:text[not(@class)]"),
              std::vector<std::string>{"no answer received"});
    EXPECT_EQ(empty.texts("//s:g[@class='times-key']/s:text[@class='times-key-entry']"),
              (std::vector<std::string>{"no answer times: the dialogue's runs do not time their answers",
                                        "no answer times: the dialogue's runs do not time their answers",
                                        "no answer received"}));

    // Times as large as a log can hold, and requests numbered up to 32 bits: a finite, readable scale.
    RunSeries huge = timedRun("a", {0, 4294967295u}, {1, UINT64_MAX}, 2, 1e300, 1e300, 19200);
    huge.dropped = 4294967295u;
    const SvgDocument big(renderStallChart({huge}));
    ASSERT_TRUE(big.ok());
    EXPECT_LE(big.nodes("//s:g[@class='times-y-axis']/s:line").size(), 7u);
    EXPECT_LE(big.nodes("//s:text[@class='times-x-tick']").size(), 10u);
    EXPECT_EQ(big.nodes("//s:path[@class='answer-curve']").size(), 1u);
}

namespace
{

std::string rsvgConvert()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    {
        const std::string path = std::string(dir) + "/rsvg-convert";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

} // namespace

// Rendered by a real SVG renderer, as a person would open it.
TEST(StallChart, RendersToPngWithRsvgConvert)
{
    const std::string converter = rsvgConvert();
    if (converter.empty())
        GTEST_SKIP()
            << "rsvg-convert is not installed (Debian package librsvg2-bin; scripts/setup installs it)";
    TempDir dir;
    std::vector<uint32_t> longTable(4000, 3);
    const std::vector<std::vector<RunSeries>> charts = {
        twoRuns(), {run("COM3 <&> \xff", "10:00:00", 7.4, 1, 0, longTable)}, {}, timedRuns()};
    for (std::size_t i = 0; i < charts.size(); ++i)
    {
        SCOPED_TRACE(i);
        const std::string svgPath = dir.path() + "/chart" + std::to_string(i) + ".svg";
        const std::string pngPath = dir.path() + "/chart" + std::to_string(i) + ".png";
        std::ofstream(svgPath, std::ios::binary) << renderStallChart(charts[i]);
        const std::string command =
            converter + " -o '" + pngPath + "' '" + svgPath + "' 2>'" + dir.path() + "/err'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir.path() + "/err");
        EXPECT_EQ(readFile(pngPath).substr(0, 8), "\x89PNG\r\n\x1a\n");
    }
}

namespace
{
// A run of the given intervals, each 1 s long: answers, drops, and the median, p99 and max of its answers.
RunSeries runOverTime(const std::string& port, const std::vector<std::array<uint64_t, 2>>& receivedDropped)
{
    RunSeries r = timedRun(port, {0}, {34000}, 1, 34, 35, 19200);
    for (std::size_t i = 0; i < receivedDropped.size(); ++i)
    {
        IntervalLine line;
        line.number = static_cast<uint32_t>(i + 1);
        line.endSec = static_cast<double>(i + 1);
        line.received = receivedDropped[i][0];
        line.dropped = receivedDropped[i][1];
        line.sent = line.received + line.dropped;
        if (line.received != 0)
        {
            line.minMs = 33.9;
            line.medianMs = 34.1;
            line.p99Ms = 36;
            line.maxMs = 40;
        }
        r.intervals.push_back(line);
    }
    return r;
}
} // namespace

// The timeline: per run its answers per second at each interval's end, its drops as bars in their strip,
// its answer-time bands broken where an interval had no answer, and such an interval shaded as an outage.
TEST(StallChart, TimelineShowsRateDropsBandsAndOutages)
{
    const std::vector<RunSeries> runs = {runOverTime("/dev/ttyUSB0", {{29, 0}, {27, 2}, {0, 12}, {29, 0}}),
                                         runOverTime("/dev/ttyUSB1", {{20, 0}, {20, 0}})};
    const SvgDocument svg(renderStallChart(runs));
    ASSERT_TRUE(svg.ok());
    ASSERT_EQ(svg.nodes("//s:g[@id='timeline']").size(), 1u);
    const std::vector<xmlNodePtr> rates = svg.nodes("//s:g[@id='timeline']//s:path[@class='rate']");
    ASSERT_EQ(rates.size(), 2u);
    const std::string rate = SvgDocument::attribute(rates[0], "d");
    EXPECT_EQ(std::count(rate.begin(), rate.end(), 'M') + std::count(rate.begin(), rate.end(), 'L'), 4);
    EXPECT_EQ(svg.texts("//s:g[@id='timeline']/s:g[@class='drops']/s:rect/s:title"),
              (std::vector<std::string>{"run 1: 2 dropped by 2.000 s", "run 1: 12 dropped by 3.000 s"}));
    EXPECT_EQ(svg.texts("//s:g[@id='timeline']/s:rect[@class='outage']/s:title"),
              std::vector<std::string>{"no answer from 2.000 s to 3.000 s"});
    const std::string median =
        SvgDocument::attribute(svg.nodes("//s:g[@id='timeline']//s:path[@class='band-median']")[0], "d");
    EXPECT_EQ(std::count(median.begin(), median.end(), 'M'), 2) << "broken at the outage: " << median;
    // Its key under it, the legend of the runs above it.
    const double timelineBottom =
        SvgDocument::number(svg.nodes("//s:text[@class='timeline-x-label']")[0], "y");
    const double timelineTop = SvgDocument::number(svg.nodes("//s:text[@class='timeline-title']")[0], "y");
    for (xmlNodePtr entry : svg.nodes("//s:g[@class='timeline-key']/s:text"))
        EXPECT_GT(SvgDocument::number(entry, "y"), timelineBottom);
    for (xmlNodePtr entry : svg.nodes("//s:g[@class='legend']/*"))
        EXPECT_LT(SvgDocument::number(entry, "y"), timelineTop);
    // Runs without intervals (the dialogue's, older logs) get no timeline.
    EXPECT_TRUE(SvgDocument(renderStallChart(timedRuns())).nodes("//*[@id='timeline']").empty());
}

// A run drawn in no timeline beside one that is says why under the key, inside the image, instead of being
// missing: the dialogue keeps no record per interval, an older scripted log has none.
TEST(StallChart, ARunWithoutIntervalsBesideOthersSaysWhyUnderTheTimeline)
{
    RunSeries dialogue = run("/dev/pts/0", "2026-12-15 10:46:28", 28.9, 300, 0, std::vector<uint32_t>(64, 120));
    RunSeries older = timedRun("/dev/ttyUSB1", {0}, {34000}, 1, 34, 35, 19200);
    const SvgDocument svg(renderStallChart({dialogue, runOverTime("/dev/ttyUSB0", {{29, 0}, {29, 0}}), older}));
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(svg.texts("//s:g[@id='timeline']/s:text[@class='timeline-absent']"),
              (std::vector<std::string>{"run 1: not over time: the dialogue's runs keep no record per interval",
                                        "run 3: not over time: its log holds no record per interval"}));
    const std::vector<xmlNodePtr> key = svg.nodes("//s:g[@class='timeline-key']/s:text");
    ASSERT_FALSE(key.empty());
    const double height = SvgDocument::number(svg.nodes("/s:svg")[0], "height");
    for (xmlNodePtr note : svg.nodes("//s:text[@class='timeline-absent']"))
    {
        EXPECT_GT(SvgDocument::number(note, "y"), SvgDocument::number(key[0], "y"));
        EXPECT_LT(SvgDocument::number(note, "y"), height);
    }
    // With every run in the timeline, no note.
    EXPECT_TRUE(SvgDocument(renderStallChart({runOverTime("/dev/ttyUSB0", {{29, 0}})}))
                    .nodes("//s:text[@class='timeline-absent']")
                    .empty());
}

// A run on a schedule (--rate) adds its latency from the slots in a strip under the answer-time bands,
// on its own scale, broken where an interval had no latency, and marks the intervals that missed slots;
// the image grows by the strip and the time axis goes under it. A run without one draws as before.
TEST(StallChart, AScheduledRunAddsItsLatencyStripAndMissedSlots)
{
    RunSeries run = runOverTime("/dev/ttyUSB0", {{20, 0}, {2, 6}, {0, 1}, {20, 0}});
    const struct
    {
        uint64_t missed;
        bool latency;
        double p99Ms;
    } schedule[] = {{0, true, 35}, {12, true, 34}, {19, false, 0}, {0, true, 1950}};
    for (std::size_t i = 0; i < run.intervals.size(); ++i)
    {
        IntervalLine& line = run.intervals[i];
        line.scheduled = true;
        line.schedule.slots = line.sent + schedule[i].missed;
        line.schedule.missed = schedule[i].missed;
        line.schedule.latencyCount = schedule[i].latency ? 1 : 0;
        line.schedule.latencyMedianMs = schedule[i].latency ? 34.1 : 0;
        line.schedule.latencyP99Ms = line.schedule.latencyMaxMs = schedule[i].p99Ms;
    }
    const SvgDocument plain(
        renderStallChart({runOverTime("/dev/ttyUSB0", {{20, 0}, {2, 6}, {0, 1}, {20, 0}})}));
    const SvgDocument svg(renderStallChart({run}));
    ASSERT_TRUE(svg.ok());
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(plain.nodes("//s:path[@class='latency-median']").empty());
    EXPECT_TRUE(plain.nodes("//s:g[@class='missed']").empty());

    const std::vector<xmlNodePtr> p99 = svg.nodes("//s:g[@id='timeline']//s:path[@class='latency-p99']");
    ASSERT_EQ(p99.size(), 1u);
    const std::string d = SvgDocument::attribute(p99[0], "d");
    EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 2) << "broken where no latency: " << d;
    EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 1) << d;
    EXPECT_EQ(
        svg.texts("//s:g[@id='timeline']/s:g[@class='missed']/s:rect/s:title"),
        (std::vector<std::string>{"run 1: 12 slots missed by 2.000 s", "run 1: 19 slots missed by 3.000 s"}));
    // Its own scale reaches the slowest latency, while the answer times keep theirs.
    const std::vector<std::string> axes = svg.texts("(//s:g[@class='timeline-y-axis'])[4]/s:text");
    ASSERT_FALSE(axes.empty());
    EXPECT_GE(std::atof(axes.back().c_str()), 1950.0);
    const std::vector<std::string> answerAxis = svg.texts("(//s:g[@class='timeline-y-axis'])[3]/s:text");
    ASSERT_FALSE(answerAxis.empty());
    EXPECT_LT(std::atof(answerAxis.back().c_str()), 100.0);
    // The strip lies between the answer-time bands and the time axis, its key says what the marks are.
    const double axisY = SvgDocument::number(svg.nodes("//s:text[@class='timeline-x-label']")[0], "y");
    const double plainAxisY = SvgDocument::number(plain.nodes("//s:text[@class='timeline-x-label']")[0], "y");
    EXPECT_GT(axisY, plainAxisY + 150);
    for (xmlNodePtr mark : svg.nodes("//s:g[@class='missed']/s:rect"))
        EXPECT_LT(SvgDocument::number(mark, "y"), axisY);
    const std::vector<std::string> key = svg.texts("//s:g[@class='timeline-key']/s:text");
    EXPECT_NE(std::find(key.begin(), key.end(), "missed slots"), key.end());
}

// A run that ends just after an interval's end leaves a last interval of a few milliseconds: its one answer
// is no rate of 500 answers/s, so it neither draws a point nor stretches the rate scale.
TEST(StallChart, ALastIntervalOfAFewMillisecondsGivesNoRate)
{
    RunSeries run = runOverTime("/dev/ttyUSB0", {{29, 0}, {29, 0}, {1, 0}});
    run.intervals.back().endSec = 2.002;
    const SvgDocument svg(renderStallChart({run}));
    ASSERT_TRUE(svg.ok());
    const std::string rate =
        SvgDocument::attribute(svg.nodes("//s:g[@id='timeline']//s:path[@class='rate']")[0], "d");
    EXPECT_EQ(std::count(rate.begin(), rate.end(), 'M') + std::count(rate.begin(), rate.end(), 'L'), 2)
        << rate;
    const std::vector<std::string> ticks = svg.texts("(//s:g[@class='timeline-y-axis'])[1]/s:text");
    ASSERT_FALSE(ticks.empty());
    for (const std::string& tick : ticks)
        EXPECT_LT(std::atof(tick.c_str()), 100.0) << "the scale follows the whole intervals";
}

// A steady rate reads steady: 18.5 answers/s come as 18 and 19 answers in turns of 1 s intervals, and at
// 10 ms intervals as 0, 1 or 2 a piece; drawn over a window of answers the line stays within 2 %
// of the rate, where each interval's own count would zigzag by an answer per interval. A drop's bar is no
// wider than its interval.
TEST(StallChart, ASteadyRateReadsSteady)
{
    const struct
    {
        const char* name;
        double seconds; // per interval
        std::size_t intervals;
    } cases[] = {{"1 s intervals", 1.0, 20}, {"short run", 1.0, 8}, {"10 ms intervals", 0.01, 3000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunSeries run = timedRun("/dev/ttyUSB0", {0}, {34000}, 1, 34, 35, 19200);
        uint64_t answered = 0;
        for (std::size_t i = 1; i <= c.intervals; ++i)
        {
            IntervalLine line;
            line.number = static_cast<uint32_t>(i);
            line.endSec = static_cast<double>(i) * c.seconds;
            // The answers whose end fell in the interval at exactly 18.5/s.
            const uint64_t total = static_cast<uint64_t>(std::floor(line.endSec * 18.5 + 1e-9));
            line.received = total - answered;
            answered = total;
            line.dropped = i == 3 ? 1 : 0;
            line.sent = line.received + line.dropped;
            run.addInterval(line);
        }
        const SvgDocument svg(renderStallChart({run}));
        ASSERT_TRUE(svg.ok());
        // The rate's scale from its grid, its points from the path.
        const std::vector<xmlNodePtr> grid = svg.nodes("(//s:g[@class='timeline-y-axis'])[1]/s:line");
        const std::vector<std::string> labels = svg.texts("(//s:g[@class='timeline-y-axis'])[1]/s:text");
        ASSERT_GE(grid.size(), 2u);
        const double zeroY = SvgDocument::number(grid.front(), "y1");
        const double perRate = (zeroY - SvgDocument::number(grid.back(), "y1")) / std::stod(labels.back());
        const std::string d =
            SvgDocument::attribute(svg.nodes("//s:g[@id='timeline']//s:path[@class='rate']")[0], "d");
        std::size_t points = 0;
        for (std::size_t at = d.find_first_of("ML"); at != std::string::npos;
             at = d.find_first_of("ML", at + 1))
        {
            const std::size_t blank = d.find(' ', at);
            const double rate = (zeroY - std::stod(d.substr(blank + 1))) / perRate;
            EXPECT_NEAR(rate, 18.5, 18.5 * 0.02) << "point " << points;
            ++points;
        }
        EXPECT_GE(points, c.intervals / 2);
        const std::vector<xmlNodePtr> drops = svg.nodes("//s:g[@class='drops']/s:rect");
        ASSERT_EQ(drops.size(), 1u);
        const double plotWidth =
            SvgDocument::number(svg.nodes("//s:g[@class='timeline-x-axis']/s:line").back(), "x1") -
            SvgDocument::number(svg.nodes("//s:g[@class='timeline-x-axis']/s:line")[0], "x1");
        const double tTop = std::stod(svg.texts("//s:text[@class='timeline-x-tick']").back());
        EXPECT_LE(SvgDocument::number(drops[0], "width"),
                  std::max(1.0, plotWidth / tTop * c.seconds) + 0.011);
    }
}

// A run of a day in 1 s intervals makes a chart of bounded size: its timeline thinned to a few thousand
// points per series.
TEST(StallChart, ALongRunsChartStaysSmall)
{
    RunSeries day = timedRun("/dev/ttyUSB0", {0}, {34000}, 1, 34, 35, 19200);
    ThinnedIntervals thinned;
    for (uint32_t i = 1; i <= 86400; ++i)
    {
        IntervalLine line;
        line.number = i;
        line.endSec = i;
        line.sent = 29;
        line.dropped = i % 600 == 0 ? 5 : 0;
        line.received = line.sent - line.dropped;
        line.minMs = 33.9;
        line.medianMs = 34 + (i % 13) / 10.0;
        line.p99Ms = 36;
        line.maxMs = 40 + i % 7;
        thinned.add(line);
    }
    day.intervals = thinned.points();
    day.intervalsPerPoint = thinned.perPoint();
    const std::string text = renderStallChart({day, day, day});
    EXPECT_LT(text.size(), 1000000u);
    const SvgDocument svg(text);
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(svg.texts("//s:g[@class='timeline-series']/s:title")[0], "run 1, 64 intervals a point");
}

// Runs at one rate have one wire-time floor, which names them all; floors close together keep their labels
// apart.
TEST(StallChart, RunsAtOneRateShareTheirWireTimeFloor)
{
    const std::vector<RunSeries> runs = {
        timedRun("a", {0}, {34000}, 1, 34, 35, 19200), timedRun("b", {0}, {34000}, 1, 34, 35, 115200),
        timedRun("c", {0}, {34000}, 1, 34, 35, 19200), timedRun("d", {0}, {34000}, 1, 34, 35, 19200)};
    RunSeries close = timedRun("e", {0}, {34000}, 1, 34, 35, 19200);
    close.requestBytes = 2; // 34.375 ms: a label's height from the others on this scale
    std::vector<RunSeries> withClose = runs;
    withClose.push_back(close);
    const SvgDocument svg(renderStallChart(withClose));
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(svg.texts("//s:line[@class='wire-floor']/s:title"),
              (std::vector<std::string>{"runs 1, 3, 4 wire time: 33.854 ms", "run 2 wire time: 5.642 ms",
                                        "run 5 wire time: 34.375 ms"}));
    const std::vector<xmlNodePtr> labels = svg.nodes("//s:text[@class='wire-floor-label']");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_GE(std::abs(SvgDocument::number(labels[0], "y") - SvgDocument::number(labels[2], "y")), 12.0);
}

// A few answers stuck for long do not squeeze the spread of all others: the scale ends near twice the 99th
// percentile, and a note counts the answers above it.
TEST(StallChart, AFewSlowAnswersAreCountedAboveTheScale)
{
    std::vector<uint32_t> requests;
    std::vector<uint64_t> times;
    for (uint32_t i = 0; i < 1000; ++i)
    {
        requests.push_back(i);
        times.push_back(i < 2 ? 900000 : 34000 + i % 300);
    }
    const SvgDocument svg(
        renderStallChart({timedRun("/dev/ttyUSB0", requests, times, 1000, 34.1, 34.3, 19200)}));
    ASSERT_TRUE(svg.ok());
    EXPECT_LE(timeScale(svg).top, 80);
    EXPECT_EQ(
        svg.texts("//s:text[@class='times-beyond']"),
        std::vector<std::string>{"run 1: 2 answers above the top, the slowest 900.000 ms (at the top edge)"});
    EXPECT_TRUE(SvgDocument(renderStallChart(timedRuns())).nodes("//s:text[@class='times-beyond']").empty());
}
