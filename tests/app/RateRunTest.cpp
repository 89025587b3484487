// Runs of the real program on a fixed schedule (--rate) against the simulated control unit, paced at
// 19200 baud on a pseudo-terminal: a stall shows in the latency from the slots and in the missed slots
// while the service time stays at the wire time; a clean line misses nothing; a rate the line cannot
// carry is said at the start. Bounds with margin: the machine may be loaded. Whatever the scheduler
// does, the schedule adds up: slots = requests + missed, in the run and in every interval.
#include "chart/IntervalLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeExporter.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SchemaCheck.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;

const double wireMs = 65 * 10 * 1000.0 / 19200; // "D" and 64 bytes at 19200 baud: 33.854 ms

ProgramRun runWithArguments(std::vector<std::string> arguments)
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 40000;
    return runProgram(options);
}

uint64_t count(const json& value)
{
    return value.get<uint64_t>();
}

// The schedule adds up in the result, in each interval of the JSON and of the log, and the intervals to
// the run; the log has its SCHEDULE section with the same counts.
void expectScheduleAddsUp(const json& doc, const std::string& log)
{
    const json& s = doc["schedule"];
    ASSERT_TRUE(s.is_object()) << doc.dump(2);
    EXPECT_DOUBLE_EQ(s["hz"].get<double>(), 20.0);
    EXPECT_EQ(count(s["slots"]), count(doc["requestsSent"]) + count(s["missed"])) << s.dump();
    const json& intervals = doc["intervals"];
    const std::vector<IntervalLine> logged = intervalsOfLog(log);
    ASSERT_EQ(logged.size(), intervals.size());
    uint64_t slots = 0, missed = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i)
    {
        const json& v = intervals[i];
        EXPECT_EQ(count(v["slots"]), count(v["sent"]) + count(v["missed"])) << v.dump();
        slots += count(v["slots"]);
        missed += count(v["missed"]);
        EXPECT_TRUE(logged[i].scheduled) << i;
        EXPECT_EQ(logged[i].schedule.slots, count(v["slots"])) << i;
        EXPECT_EQ(logged[i].schedule.missed, count(v["missed"])) << i;
    }
    EXPECT_EQ(slots, count(s["slots"]));
    EXPECT_EQ(missed, count(s["missed"]));
    EXPECT_NE(log.find(" SCHEDULE\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tslots: " + std::to_string(count(s["slots"])) + "\n"), std::string::npos);
    EXPECT_NE(log.find("\tmissed: " + std::to_string(count(s["missed"])) + "\n"), std::string::npos);
}

// The console's schedule line, read back: "schedule: 20 Hz, S slots, R requests, M missed (...)".
bool scheduleLine(const std::string& out, uint64_t& slots, uint64_t& requests, uint64_t& missed)
{
    const std::string::size_type at = out.find("schedule: 20 Hz, ");
    unsigned long long s = 0, r = 0, m = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "schedule: 20 Hz, %llu slots, %llu requests, %llu missed", &s, &r,
                    &m) != 3)
        return false;
    slots = s;
    requests = r;
    missed = m;
    return true;
}

struct StallCase : NamedCase
{
    const char* budget;
    // The budget outlasts the stall: the one unheard request holds the line, and the slots behind it are
    // missed. Otherwise the requests of the stall are dropped one after another, and the drops and the
    // missed slots together cover it.
    bool holdsTheLine;
};

class StallingRunTest : public ::testing::TestWithParam<StallCase>
{
};
} // namespace

// At 20 Hz against a control unit that stops answering for 1.5 s, 3 s after the first request: the
// latency from the slots shows the stall (its 99th percentile over a second) and the slots it cost are
// counted, while the service time, from each request to its answer, stays at the wire time.
TEST_P(StallingRunTest, TheStallShowsInTheLatencyAndTheMissedSlotsNotInTheServiceTime)
{
    const StallCase& c = GetParam();
    const double stallMs = 1500;
    Simulator sim({"--baud", "19200", "--stall", "3:1.5"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string jsonPath = out.path() + "/run.json";
    const ProgramRun run = runWithArguments(
        {"-p", sim.device(), "--rate", "20", "--duration", "6", "-b", c.budget, "-j", jsonPath});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const std::string text = readFile(jsonPath);
    const SchemaCheck check = checkAgainstSchema(SchemaKind::Result, text);
    ASSERT_TRUE(check.ran) << check.messages;
    EXPECT_TRUE(check.valid) << check.messages << "\n" << text;
    const json doc = json::parse(text);
    RecordProperty("schedule", doc["schedule"].dump());
    expectScheduleAddsUp(doc, run.log);

    const json& s = doc["schedule"];
    const uint64_t slots = count(s["slots"]);
    const uint64_t missed = count(s["missed"]);
    const uint64_t dropped = count(doc["result"]["droppedPacketCount"]);
    const std::string shown = s.dump() + "\n" + run.out;
    // Every slot that came in the run, and no more: 6 s at 20 Hz (the end may come late on a busy machine).
    EXPECT_GE(slots, 115u) << shown;
    EXPECT_LE(static_cast<double>(slots), doc["elapsedSec"].get<double>() * 20 + 2) << shown;
    const auto stallSlots = static_cast<uint64_t>(0.7 * stallMs / 50);
    EXPECT_GE(dropped, 1u) << shown;
    if (c.holdsTheLine)
        EXPECT_GE(missed, stallSlots) << shown;
    else
        EXPECT_GE(missed + dropped, stallSlots) << shown;
    // The 4.5 s of clean line keep their slots.
    EXPECT_LE(missed, slots / 2) << shown;

    // Timed from their slots the answers show the stall; timed from their requests they do not.
    EXPECT_GT(s["latencyMs"]["p99"].get<double>(), 1000.0) << shown;
    EXPECT_GE(s["latencyMs"]["max"].get<double>(), 0.9 * stallMs) << shown;
    EXPECT_GE(s["stalenessMs"]["max"].get<double>(), 0.75 * stallMs) << shown;
    const json& service = doc["answerTime"];
    EXPECT_GE(service["medianMs"].get<double>(), 0.9 * wireMs) << shown;
    EXPECT_LE(service["medianMs"].get<double>(), wireMs + 15) << shown;
    EXPECT_LE(service["p99Ms"].get<double>(), wireMs + 60) << shown;
    // Away from the stall the latency is the service time.
    EXPECT_LE(s["latencyMs"]["median"].get<double>(), service["medianMs"].get<double>() + 15) << shown;

    // The result lines say the same, each figure by name.
    uint64_t shownSlots = 0, shownRequests = 0, shownMissed = 0;
    ASSERT_TRUE(scheduleLine(run.out, shownSlots, shownRequests, shownMissed)) << run.out;
    EXPECT_EQ(shownSlots, slots);
    EXPECT_EQ(shownMissed, missed);
    EXPECT_EQ(shownRequests, count(doc["requestsSent"]));
    // Each within 80 columns: a long one's figures follow its name on the next line.
    for (const char* name : {"answer time (request to answer):",
                             "latency from the schedule (due to answer, "
                             "missed slots included):",
                             "staleness (age of the newest answer at each slot):"})
        EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
    sim.stop();
}

INSTANTIATE_TEST_SUITE_P(RateRunTest, StallingRunTest,
                         ::testing::Values(StallCase{{"BudgetOutlastsTheStall"}, "1000", true},
                                           StallCase{{"DefaultBudget"}, "64", false}),
                         CaseName());

// A logger's case: 20 Hz against a control unit that is busy elsewhere for 2 s every 10 s, one stall in
// the run. The stall costs about its 40 slots (missed, or sent and dropped as each budget ran out), the
// latency's 99th percentile is over a second while the service time's stays at the wire time, and the
// same schedule reaches every output: the JSON, the CSV, the metrics (which promtool takes) and the
// chart, whose legend gives the verdict of the limit the stall broke.
TEST(RateRunTest, AStallOfTwoSecondsEveryTenCostsItsFortySlotsInEveryOutput)
{
    Simulator sim({"--baud", "19200", "--stall", "10:2"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string jsonPath = out.path() + "/run.json";
    const std::string csvPath = out.path() + "/run.csv";
    const std::string promPath = out.path() + "/run.prom";
    const std::string svgPath = out.path() + "/run.svg";
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "--rate", "20", "--duration", "12500ms", "-j", jsonPath,
                          "--csv", csvPath, "--metrics", promPath, "-s", svgPath, "--limit", "dropped=0"});
    ASSERT_TRUE(run.finished);
    // The stall's requests were dropped: the limit is broken.
    EXPECT_EQ(run.exitCode, 3) << run.err.substr(0, 2000);
    const std::string text = readFile(jsonPath);
    const SchemaCheck check = checkAgainstSchema(SchemaKind::Result, text);
    ASSERT_TRUE(check.ran) << check.messages;
    EXPECT_TRUE(check.valid) << check.messages << "\n" << text;
    const json doc = json::parse(text);
    expectScheduleAddsUp(doc, run.log);
    const json& s = doc["schedule"];
    const uint64_t slots = count(s["slots"]);
    const uint64_t missed = count(s["missed"]);
    const uint64_t dropped = count(doc["result"]["droppedPacketCount"]);
    const std::string shown = s.dump() + "\n" + run.out;
    // 2 s at 20 Hz: 40 slots, and the budget of the request in flight as the stall ends at most a few
    // more; a loaded machine may miss a few more slots anywhere.
    EXPECT_GE(missed + dropped, 32u) << shown;
    EXPECT_LE(missed + dropped, 40u + 20u) << shown;
    EXPECT_GE(missed, 5u) << shown;
    EXPECT_GT(s["latencyMs"]["p99"].get<double>(), 1000.0) << shown;
    EXPECT_LE(doc["answerTime"]["p99Ms"].get<double>(), wireMs + 60) << shown;
    // Nearly all of it in the intervals of the stall (10 s to 12 s and the one after).
    uint64_t inStall = 0;
    for (const json& v : doc["intervals"])
        if (v["t"].get<double>() > 10.0 && v["t"].get<double>() < 13.5)
            inStall += count(v["missed"]) + count(v["dropped"]);
    EXPECT_GE(inStall, 32u) << doc["intervals"].dump();

    // The CSV's rows, as Python reads them: the schedule's columns add up to the run's.
    const json csv = json::parse(csvReadByPython(csvPath), nullptr, false);
    ASSERT_TRUE(csv.is_object()) << readFile(csvPath);
    uint64_t csvSlots = 0, csvMissed = 0;
    for (const json& row : csv["rows"])
    {
        const uint64_t rowSlots = std::stoull(row["slots"].get<std::string>());
        const uint64_t rowMissed = std::stoull(row["missed"].get<std::string>());
        EXPECT_EQ(rowSlots, std::stoull(row["sent"].get<std::string>()) + rowMissed) << row.dump();
        csvSlots += rowSlots;
        csvMissed += rowMissed;
    }
    EXPECT_EQ(csvSlots, slots);
    EXPECT_EQ(csvMissed, missed);

    // The metrics at the end: the same counts, every slot in the latency histogram, some over a second.
    const std::vector<MetricSample> samples = parseExposition(readFile(promPath));
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_slots_total"), static_cast<double>(slots));
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_missed_slots_total"), static_cast<double>(missed));
    EXPECT_EQ(sampleValue(samples, "serialtest_schedule_latency_seconds_count"), static_cast<double>(slots));
    const std::optional<double> underASecond =
        sampleValue(samples, "serialtest_schedule_latency_seconds_bucket", {{"le", "1"}});
    ASSERT_TRUE(underASecond.has_value()) << readFile(promPath);
    EXPECT_LT(*underASecond, static_cast<double>(slots) - 10);
    if (!promtoolProgram().empty())
    {
        EXPECT_EQ(promtoolCheck(promPath), "") << readFile(promPath);
    }

    // The chart: the latency strip, the missed slots marked, the verdict in the legend.
    const std::string svg = readFile(svgPath);
    EXPECT_NE(svg.find("class=\"latency-p99\""), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"missed\""), std::string::npos);
    EXPECT_NE(svg.find("slots missed by"), std::string::npos);
    EXPECT_NE(svg.find("verdict: FAIL: dropped "), std::string::npos);
    sim.stop();
}

// On a clean line at 20 Hz every slot has its request and the latency is the service time within a
// couple of milliseconds; the stream's intervals carry the schedule and add up.
TEST(RateRunTest, ACleanLineMissesNoSlotAndTheLatencyIsTheServiceTime)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string streamPath = out.path() + "/run.jsonl";
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "--rate", "20", "--duration", "3", "-q", "-j", streamPath});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const std::string lines = readFile(streamPath);
    const SchemaCheck check = checkAgainstSchema(SchemaKind::Stream, lines);
    ASSERT_TRUE(check.ran) << check.messages;
    EXPECT_TRUE(check.valid) << check.messages << "\n" << lines;
    std::istringstream in(lines);
    json result;
    uint64_t intervalSlots = 0;
    for (std::string line; std::getline(in, line);)
    {
        const json object = json::parse(line);
        if (object["type"] == "result")
        {
            result = object;
            continue;
        }
        EXPECT_EQ(count(object["slots"]), count(object["sent"]) + count(object["missed"])) << line;
        intervalSlots += count(object["slots"]);
    }
    ASSERT_TRUE(result.is_object()) << lines;
    const json& s = result["schedule"];
    const std::string shown = s.dump() + "\n" + result["answerTime"].dump();
    EXPECT_EQ(intervalSlots, count(s["slots"]));
    EXPECT_EQ(count(s["slots"]), count(result["requestsSent"]) + count(s["missed"])) << shown;
    EXPECT_GE(count(s["slots"]), 57u) << shown;
    // A slot is missed only when an answer and the next slot's wait together outlast two slots (100 ms
    // for a 34 ms answer): only a machine that stalled the program for that long misses one.
    EXPECT_LE(count(s["missed"]), count(s["slots"]) / 50) << shown;
    const double serviceMedian = result["answerTime"]["medianMs"].get<double>();
    const double latencyMedian = s["latencyMs"]["median"].get<double>();
    // The latency is never below the service time (a request goes out at its slot or later); the
    // histograms keep three digits.
    EXPECT_GE(latencyMedian, serviceMedian - 0.1) << shown;
    EXPECT_LE(latencyMedian, serviceMedian + 2 + 3) << shown;
    EXPECT_LE(s["latencyMs"]["p99"].get<double>(), result["answerTime"]["p99Ms"].get<double>() + 15) << shown;
    // The newest answer at a slot is the one of the slot before: one slot old, less its wire time.
    EXPECT_LT(s["stalenessMs"]["p99"].get<double>(), 50 + 30.0) << shown;
    sim.stop();
}

// A rate whose slot is shorter than a request and its answer on the wire is said at the start, with the
// most the line carries, even with -q; the run goes on and counts the slots it missed. A rate the line
// carries is not warned of.
TEST(RateRunTest, ARateTooHighForTheLineIsSaidAtTheStart)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const struct
    {
        const char* rate;
        bool said;
    } cases[] = {{"40", true}, {"25", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        TempDir out;
        const std::string jsonPath = out.path() + "/run.json";
        const ProgramRun run =
            runWithArguments({"-p", sim.device(), "--rate", c.rate, "-n", "20", "-q", "-j", jsonPath});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        const std::string warning = std::string("--rate ") + c.rate + " is more than the line can carry";
        const std::string::size_type said = run.err.find(warning);
        EXPECT_EQ(said != std::string::npos, c.said) << run.err;
        const json doc = json::parse(readFile(jsonPath));
        const json& s = doc["schedule"];
        EXPECT_EQ(count(doc["requestsSent"]), 20u);
        EXPECT_EQ(count(s["slots"]), 20u + count(s["missed"])) << s.dump();
        if (!c.said)
            continue;
        EXPECT_NE(run.err.find("at most 29.538 requests per second (--rate 29.5)", said), std::string::npos)
            << run.err;
        // Said before the first request: in the log before the first interval's line.
        const std::string::size_type logged = run.log.find(warning);
        ASSERT_NE(logged, std::string::npos) << run.log;
        EXPECT_LT(logged, run.log.find("interval 1: ")) << run.log;
        // 20 answers take at least 677 ms on the wire, in which 27 slots of 25 ms come.
        EXPECT_GE(count(s["missed"]), 6u) << s.dump();
    }
    sim.stop();
}
