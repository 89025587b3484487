// What the outputs make of a scheduled run's figures: the JSON result's "schedule", each interval's
// fields in its log line, stream object and CSV row, the log's SCHEDULE section and the console's lines.
#include "app/schedule/ScheduleReport.h"
#include "chart/IntervalLog.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// A stalling run's figures, as they come out of ScheduleFigures.
ScheduleSummary stallingRun()
{
    // The counts agree with one another: 160 requests and 40 missed make 200 slots, and 159
    // service times leave one request without an answer. Latency and staleness count all 200
    // slots, so both groups of figures are present in every output.
    ScheduleSummary s;
    s.hz = 12.5;
    s.slots = 200;
    s.requests = 160;
    s.missed = 40;
    s.serviceCount = 159;
    // The service and latency medians differ (33.861 and 34.003), so an output that took one for
    // the other would fail the comparison.
    s.serviceMedianMs = 33.861;
    s.serviceP99Ms = 34.21;
    s.serviceMaxMs = 35.002;
    s.latencyCount = 200;
    s.latencyMedianMs = 34.003;
    s.latencyP99Ms = 1912.33;
    s.latencyMaxMs = 2003.41;
    s.stalenessCount = 200;
    s.stalenessP99Ms = 1887.101;
    s.stalenessMaxMs = 1950.23;
    return s;
}
} // namespace

// A group of times whose count is 0 must come out as null with its key kept, so a reader can tell
// "nothing timed" from a time of 0 ms.
TEST(ScheduleReportTest, TheJsonScheduleHasEveryKeyAndNullsWhereNothingWasTimed)
{
    // Dumping and parsing again compares the values as a reader of the text gets them, and leaves
    // the order of the keys out of the comparison.
    const nlohmann::json doc = nlohmann::json::parse(scheduleJson(stallingRun()).dump());
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"hz": 12.5, "slots": 200, "missed": 40,
        "latencyMs": {"median": 34.003, "p99": 1912.33, "max": 2003.41},
        "stalenessMs": {"p99": 1887.101, "max": 1950.23}})"));
    // The keys in the order written, so the document reads top down.
    EXPECT_EQ(scheduleJson(stallingRun()).begin().key(), "hz");

    ScheduleSummary none;
    none.hz = 20;
    const nlohmann::json empty = nlohmann::json::parse(scheduleJson(none).dump());
    EXPECT_EQ(empty, nlohmann::json::parse(
                         R"({"hz": 20, "slots": 0, "missed": 0, "latencyMs": null, "stalenessMs": null})"));

    // An interval's object has the same fields as the run's, less hz.
    const nlohmann::json interval = nlohmann::json::parse(scheduleIntervalJson(stallingRun()).dump());
    EXPECT_EQ(interval, nlohmann::json::parse(R"({"slots": 200, "missed": 40,
        "latencyMs": {"median": 34.003, "p99": 1912.33, "max": 2003.41},
        "stalenessMs": {"p99": 1887.101, "max": 1950.23}})"));
}

TEST(ScheduleReportTest, IntervalLinePartsReadBackAndOlderReadersPassThemOver)
{
    // No latencyCount or stalenessCount is set here, so the line must carry the two slot counts
    // and no times.
    ScheduleSummary clean;
    clean.slots = 20;
    clean.requests = 20;
    // Latency and staleness are left out independently: with 20 staleness values and no latency,
    // only the staleness parts may appear.
    ScheduleSummary missedOnly = clean;
    missedOnly.missed = 20;
    missedOnly.requests = 0;
    missedOnly.stalenessCount = 20;
    missedOnly.stalenessP99Ms = 1500.5;
    missedOnly.stalenessMaxMs = 1600.25;
    struct
    {
        ScheduleSummary figures;
        const char* parts;
    } cases[] = {
        {stallingRun(),
         ", slots 200, missed 40, latency median 34.003 ms, latency p99 1912.330 ms, latency max "
         "2003.410 ms, staleness p99 1887.101 ms, staleness max 1950.230 ms"},
        {clean, ", slots 20, missed 0"},
        {missedOnly, ", slots 20, missed 20, staleness p99 1500.500 ms, staleness max 1600.250 ms"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(scheduleIntervalParts(c.figures), c.parts);
        IntervalLine line;
        line.number = 4;
        line.endSec = 4.0;
        line.sent = 3;
        line.received = 2;
        line.dropped = 1;
        // 33.9 is unlike any latency in the cases, so reading "latency median 34.003 ms" as the
        // answer time's median would show up below.
        line.minMs = line.medianMs = line.p99Ms = line.maxMs = 33.9;
        const std::string text = intervalLineText(line) + c.parts;

        IntervalLine read;
        ASSERT_TRUE(parseIntervalLine(text, read)) << text;
        EXPECT_EQ(read.sent, 3u);
        EXPECT_DOUBLE_EQ(read.medianMs, 33.9) << "the answer time's median stays the service time's";
        EXPECT_DOUBLE_EQ(read.maxMs, 33.9);

        ScheduleSummary back;
        ASSERT_TRUE(parseScheduleIntervalParts(text, back)) << text;
        EXPECT_EQ(back.slots, c.figures.slots);
        EXPECT_EQ(back.missed, c.figures.missed);
        // The text has no requests part, so the parser has to derive the number from the other
        // two: 200 - 40 = 160.
        EXPECT_EQ(back.requests, c.figures.requests);
        // The parts are written with three decimals, so a value read back may be off by half of
        // the last digit.
        EXPECT_NEAR(back.latencyP99Ms, c.figures.latencyP99Ms, 0.0005);
        EXPECT_NEAR(back.latencyMaxMs, c.figures.latencyMaxMs, 0.0005);
        EXPECT_NEAR(back.stalenessMaxMs, c.figures.stalenessMaxMs, 0.0005);
    }
}

TEST(ScheduleReportTest, MalformedOrMissingPartsAreRefused)
{
    // In order: no schedule parts at all, a count that is not a number, more slots missed than
    // there were, a time without its unit, and a negative time.
    const char* lines[] = {
        "interval 1: t 1.000 s, sent 20, received 20, dropped 0, empty reads 0, line errors 0",
        "interval 1: t 1.000 s, slots x, missed 0",
        "interval 1: t 1.000 s, slots 20, missed 21",
        "interval 1: t 1.000 s, slots 20, missed 0, latency p99 12.000",
        "interval 1: t 1.000 s, slots 20, missed 0, latency p99 -1.000 ms",
    };
    for (const char* line : lines)
    {
        ScheduleSummary s;
        EXPECT_FALSE(parseScheduleIntervalParts(line, s)) << line;
    }
}

TEST(ScheduleReportTest, CsvColumnsAreTheJsonNamesWithTheirUnits)
{
    EXPECT_EQ(scheduleCsvHeader(),
              "slots,missed,latency_median_ms,latency_p99_ms,latency_max_ms,staleness_p99_ms,staleness_max_ms");
    // Times are padded to three decimals, so 1912.33 becomes 1912.330.
    EXPECT_EQ(scheduleCsvFields(stallingRun()), "200,40,34.003,1912.330,2003.410,1887.101,1950.230");
    ScheduleSummary clean;
    clean.slots = 20;
    // Times that were not taken leave empty fields, not zeros. The six commas stay, so the row
    // keeps the header's seven columns.
    EXPECT_EQ(scheduleCsvFields(clean), "20,0,,,,,");
}

TEST(ScheduleReportTest, TheLogSectionAndTheConsoleLinesSayWhichTimeIsWhich)
{
    const std::vector<std::string> section = {
        "SCHEDULE",
        "\thz: 12.5",
        "\tslots: 200",
        "\trequests: 160",
        "\tmissed: 40",
        "\tlatency median: 34.003 ms",
        "\tlatency 99th percentile: 1912.330 ms",
        "\tlatency max: 2003.410 ms",
        "\tstaleness 99th percentile: 1887.101 ms",
        "\tstaleness max: 1950.230 ms",
    };
    // The section leaves out the service times, which the console text below does show.
    EXPECT_EQ(scheduleSectionLines(stallingRun()), section);
    // The percentage is the missed share of the slots: 40 / 200 = 20.0 %.
    EXPECT_EQ(scheduleResultText(stallingRun()),
              "schedule: 12.5 Hz, 200 slots, 160 requests, 40 missed (20.0 %)\n"
              "answer time (request to answer): median 33.861 ms, p99 34.210 ms, max 35.002 ms\n"
              "latency from the schedule (due to answer, missed slots included): median 34.003 ms, p99 "
              "1912.330 ms, max 2003.410 ms\n"
              "staleness (age of the newest answer at each slot): p99 1887.101 ms, max 1950.230 ms\n");

    ScheduleSummary none;
    none.hz = 20;
    EXPECT_EQ(scheduleSectionLines(none), (std::vector<std::string>{"SCHEDULE", "\thz: 20", "\tslots: 0",
                                                                    "\trequests: 0", "\tmissed: 0"}));
    // With no slots the share must print as 0.0 % although there is nothing to divide by, and the
    // three lines of times are dropped.
    EXPECT_EQ(scheduleResultText(none), "schedule: 20 Hz, 0 slots, 0 requests, 0 missed (0.0 %)\n");
    ScheduleSummary one;
    one.hz = 20;
    one.slots = 1;
    one.requests = 1;
    // A count of one takes the singular. The 45 characters end just before the bracket with the
    // percentage.
    EXPECT_EQ(scheduleResultText(one).substr(0, 45), "schedule: 20 Hz, 1 slot, 1 request, 0 missed ");
}
