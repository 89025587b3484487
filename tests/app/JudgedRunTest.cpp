// The real serialtest binary judged by its limits and writing for other tools: the verdict on the
// console, in the log, the JSON result and the stream, with its exit status; the intervals as CSV read
// back by Python's csv module; the metrics file served by Debian's node exporter during a run and during
// an outage; and outputs that stop taking writes.
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeExporter.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using json = nlohmann::json;

ProgramRun runAgainst(Simulator& sim, const std::string& port, std::vector<std::string> arguments)
{
    EXPECT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.arguments = {"-p", port.empty() ? sim.device() : port};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.keepInputOpen = true;
    options.timeoutMs = 30000;
    return runProgram(options);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The end of the first interval by which the run's dropped share so far was above bound (percent);
// -1 for none.
double firstIntervalAbove(const json& intervals, double bound)
{
    double sent = 0;
    double dropped = 0;
    for (const json& i : intervals)
    {
        sent += i["sent"].get<double>();
        dropped += i["dropped"].get<double>();
        if (sent > 0 && dropped * 100.0 / sent > bound)
            return i["t"].get<double>();
    }
    return -1;
}
} // namespace

// Each run's verdict, the last line of its result on the console, in the log's VERDICT section (only
// where there is a verdict, after every other section), in the JSON result, with the exit status that
// says it. A run that sent requests and received none fails without limits; one that sent none does not.
TEST(JudgedRunTest, TheVerdictIsTheLastResultLineAndTheStatusSaysIt)
{
    const struct
    {
        const char* what;
        std::vector<std::string> simulator;
        std::vector<std::string> arguments;
        int status;
        const char* verdictLine; // the console's last line; "" for none (and no verdict anywhere)
        bool pass;
    } cases[] = {
        {"drops without limits", {"--drop", "5"}, {"-n", "40"}, 0, "", true},
        {"drops over the limit",
         {"--drop", "5"},
         {"-n", "40", "--limit", "dropped=0.5%", "--limit", "p99=500ms"},
         3,
         "verdict: FAIL: dropped 20.00 % > 0.50 %",
         false},
        {"drops within the limits",
         {"--drop", "5"},
         {"-n", "40", "--limit", "dropped=25%", "--limit=max=500ms", "--limit", "outages=0"},
         0,
         "verdict: pass (3 limits)",
         true},
        {"no answer at all",
         {"--command", "X"},
         {"-n", "3", "-b", "4"},
         3,
         "verdict: FAIL: no answer to 3 requests",
         false},
        {"no answer, allowed",
         {"--command", "X"},
         {"-n", "3", "-b", "4", "--limit", "dropped=100%"},
         0,
         "verdict: pass (1 limit)",
         true},
        {"none sent", {"--command", "X"}, {"-n", "0"}, 0, "", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> simulator = {"--baud", "115200"};
        simulator.insert(simulator.end(), c.simulator.begin(), c.simulator.end());
        Simulator sim(simulator);
        const TempDir tmp;
        const std::string jsonPath = tmp.path() + "/result.json";
        std::vector<std::string> arguments = {"-r", "115200", "--interval", "200ms", "-j", jsonPath, "-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun run = runAgainst(sim, "", arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.status) << run.out << run.err;

        const std::vector<std::string> out = linesOf(run.out);
        ASSERT_FALSE(out.empty());
        const json doc = json::parse(readFile(jsonPath));
        const std::vector<std::string> log = logMessages(run.log);
        const auto title = std::find(log.begin(), log.end(), "VERDICT");
        if (std::string(c.verdictLine).empty())
        {
            EXPECT_EQ(out.back().rfind("log: ", 0), 0u) << run.out;
            EXPECT_FALSE(doc.contains("verdict"));
            EXPECT_EQ(title, log.end());
            continue;
        }
        EXPECT_EQ(out.back(), c.verdictLine) << run.out;
        ASSERT_TRUE(doc.contains("verdict"));
        const json& verdict = doc["verdict"];
        EXPECT_EQ(verdict["pass"], c.pass);
        // The log's VERDICT section comes after the reports (only the cause of a slow link, where one is
        // named, after it): its fields, ending in the verdict.
        ASSERT_NE(title, log.end()) << run.log;
        const auto end = std::find_if(title + 1, log.end(), [](const std::string& m) { return m.rfind("\t", 0) != 0; });
        ASSERT_TRUE(end == log.end() || *end == "WHY THE LINK IS SLOW") << *end;
        EXPECT_EQ(*(end - 1), std::string("\tverdict: ") + (c.pass ? "pass" : "FAIL"));
        for (const json& limit : verdict["limits"])
        {
            const std::string field = "\t" + limit["name"].get<std::string>() + ": ";
            EXPECT_NE(std::find_if(title, end, [&](const std::string& m) { return m.rfind(field, 0) == 0; }), end)
                << field;
        }
        if (c.pass)
        {
            EXPECT_TRUE(verdict["firstBrokenAt"].is_null());
            continue;
        }
        if (verdict["limits"][0]["name"] == "dropped")
        {
            // Measured beside its bound; the other limit held; the first interval by which the share
            // so far was over 0.5 % is when the run went wrong.
            EXPECT_DOUBLE_EQ(verdict["limits"][0]["measured"].get<double>(), 20.0);
            EXPECT_EQ(verdict["limits"][0]["held"], false);
            EXPECT_EQ(verdict["limits"][1]["held"], true);
            EXPECT_DOUBLE_EQ(verdict["firstBrokenAt"].get<double>(),
                             firstIntervalAbove(doc["intervals"], 0.5));
        }
        else
        {
            EXPECT_EQ(verdict["limits"][0]["name"], "answers");
            EXPECT_EQ(verdict["limits"][0]["limit"], "");
        }
    }
}

// The stream's result object carries the verdict as the result does; every line has the format's version.
TEST(JudgedRunTest, TheStreamsResultCarriesTheVerdict)
{
    Simulator sim({"--baud", "115200", "--drop", "4"});
    const TempDir tmp;
    const std::string path = tmp.path() + "/run.jsonl";
    const ProgramRun run = runAgainst(sim, "",
                                      {"-r", "115200", "-n", "30", "--interval", "200ms", "-j", path, "-q",
                                       "--limit", "dropped=1", "--limit", "rate=1"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> lines = linesOf(readFile(path));
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(json::parse(line)["schemaVersion"], 1) << line;
    const json result = json::parse(lines.back());
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["verdict"]["pass"], false);
    EXPECT_EQ(result["verdict"]["limits"][0]["limit"], "dropped=1");
    EXPECT_EQ(result["verdict"]["limits"][0]["unit"], "answers");
    EXPECT_EQ(result["verdict"]["limits"][0]["measured"], result["result"]["droppedPacketCount"]);
    EXPECT_EQ(result["verdict"]["limits"][1]["held"], true);
}

// --csv of a real run, to a file and to standard output: a header row, then one row per interval, as
// Python's csv module reads them, agreeing with the intervals of the JSON result.
TEST(JudgedRunTest, TheCsvOfARealRunIsReadBackByPython)
{
    for (const bool toStdout : {false, true})
    {
        SCOPED_TRACE(toStdout ? "standard output" : "a file");
        Simulator sim({"--baud", "115200", "--drop", "6"});
        const TempDir tmp;
        const std::string csvPath = tmp.path() + "/run.csv";
        const std::string jsonPath = tmp.path() + "/result.json";
        const ProgramRun run = runAgainst(sim, "",
                                          {"-r", "115200", "-n", "60", "--interval", "200ms", "-j", jsonPath,
                                           "-q", "--csv", toStdout ? "-" : csvPath});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (toStdout)
        {
            // The result lines go to standard error then, and standard output is the CSV alone.
            EXPECT_NE(run.err.find("serialtest: 60 requests"), std::string::npos) << run.err;
            std::ofstream(csvPath, std::ios::binary) << run.out;
        }
        const std::string read = csvReadByPython(csvPath);
        ASSERT_FALSE(read.empty()) << readFile(csvPath);
        const json csv = json::parse(read);
        const json doc = json::parse(readFile(jsonPath));
        EXPECT_EQ(csv["header"][0], "number");
        EXPECT_EQ(csv["header"][1], "t_s");
        const json& intervals = doc["intervals"];
        ASSERT_EQ(csv["rows"].size(), intervals.size()) << readFile(csvPath);
        ASSERT_GE(intervals.size(), 2u);
        for (std::size_t k = 0; k < intervals.size(); ++k)
        {
            const json& row = csv["rows"][k];
            const json& i = intervals[k];
            EXPECT_EQ(row["number"], std::to_string(i["number"].get<int>()));
            EXPECT_EQ(row["sent"], std::to_string(i["sent"].get<int>()));
            EXPECT_EQ(row["received"], std::to_string(i["received"].get<int>()));
            EXPECT_EQ(row["dropped"], std::to_string(i["dropped"].get<int>()));
            EXPECT_NEAR(std::stod(row["t_s"].get<std::string>()), i["t"].get<double>(), 0.0006);
        }
    }
}

// --metrics of a real run in the folder the node exporter's textfile collector reads: scraped while the
// run goes (up 1, the run's series with the unit's label) and while the port is gone (up 0, no interval
// figures); at the end the file agrees with the JSON result and promtool accepts it.
TEST(JudgedRunTest, TheNodeExporterServesTheMetricsOfARunDuringItAndDuringAnOutage)
{
    if (NodeExporter::program().empty())
        GTEST_SKIP() << "prometheus-node-exporter not found (scripts/setup installs it)";
    const TempDir textfiles;
    const TempDir tmp;
    NodeExporter exporter;
    std::string error;
    ASSERT_TRUE(exporter.start(textfiles.path(), error)) << error;

    const std::string link = tmp.path() + "/ecu";
    Simulator sim({"--baud", "115200", "--vanish", "150:1.5", "--link", link});
    ASSERT_EQ(sim.device(), link);
    const std::string metricsPath = textfiles.path() + "/bench.prom";
    const std::string jsonPath = tmp.path() + "/result.json";
    std::atomic<bool> done(false);
    ProgramRun run;
    std::thread runner(
        [&]
        {
            run = runAgainst(sim, link,
                             {"-r", "115200", "--duration", "4s", "--interval", "200ms", "--reopen", "-q",
                              "--metrics", metricsPath, "--label", "bench-7", "-j", jsonPath});
            done = true;
        });
    const std::map<std::string, std::string> ours = {{"port", link}, {"label", "bench-7"}};
    bool sawUp = false;
    bool sawGone = false;
    std::string upPage;
    std::string gonePage;
    while (!done)
    {
        const std::string page = exporter.scrape();
        const std::vector<MetricSample> samples = parseExposition(page);
        const std::optional<double> up = sampleValue(samples, "serialtest_up", ours);
        const std::optional<double> answers = sampleValue(samples, "serialtest_answers_total", ours);
        const bool gauge = sampleValue(samples, "serialtest_interval_answers_per_second", ours).has_value();
        if (up == 1.0 && answers.value_or(0) > 0 && gauge && !sawGone)
        {
            sawUp = true;
            upPage = page;
        }
        if (up == 0.0 && sawUp)
        {
            sawGone = true;
            gonePage = page;
            EXPECT_FALSE(gauge) << page;
            EXPECT_GT(answers.value_or(0), 0.0) << page;
        }
        EXPECT_EQ(sampleValue(samples, "node_textfile_scrape_error").value_or(0), 0.0) << page;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    runner.join();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(sawUp) << upPage;
    EXPECT_TRUE(sawGone) << gonePage;

    // At the end: the run's figures, back up, the outage counted.
    const json doc = json::parse(readFile(jsonPath));
    const std::vector<MetricSample> last = parseExposition(exporter.scrape());
    EXPECT_EQ(sampleValue(last, "serialtest_up", ours), 1.0);
    EXPECT_EQ(sampleValue(last, "serialtest_requests_total", ours), doc["requestsSent"].get<double>());
    EXPECT_EQ(sampleValue(last, "serialtest_answers_total", ours),
              doc["result"]["receivedPacketCount"].get<double>());
    EXPECT_EQ(sampleValue(last, "serialtest_dropped_answers_total", ours),
              doc["result"]["droppedPacketCount"].get<double>());
    EXPECT_EQ(sampleValue(last, "serialtest_outages_total", ours), 1.0);
    // The run no longer measures: no interval figures stay behind.
    EXPECT_FALSE(sampleValue(last, "serialtest_interval_answers_per_second", ours).has_value());
    EXPECT_EQ(sampleValue(last, "serialtest_answer_time_seconds_count", ours),
              doc["answerTime"]["count"].get<double>());
    if (!promtoolProgram().empty())
    {
        EXPECT_EQ(promtoolCheck(metricsPath), "");
    }
    // Only the file itself: no temporary file of the rewrites stays beside it.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(textfiles.path()))
        if (entry.path().filename() != "exporter.log")
            files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"bench.prom"});
    exporter.stop();
}

// A CSV or metrics file that stops taking writes (a full device): said at once and once, on the console
// and in the log; the run goes on with its other outputs, and ends with status 1, which a broken limit
// does not outrank.
TEST(JudgedRunTest, AnOutputThatStopsTakingWritesIsSaidOnceAndTheRunGoesOn)
{
    const struct
    {
        const char* option;
        const char* said;
    } cases[] = {
        {"--csv", "Cannot write the CSV to /dev/full: No space left on device; the run goes on without it"},
        {"--metrics",
         "Cannot write the metrics to /dev/full: No space left on device; the run goes on without them"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        Simulator sim({"--baud", "115200", "--drop", "5"});
        const TempDir tmp;
        const std::string jsonPath = tmp.path() + "/result.json";
        const ProgramRun run = runAgainst(sim, "",
                                          {"-r", "115200", "-n", "40", "--interval", "100ms", "-q", "-j",
                                           jsonPath, c.option, "/dev/full", "--limit", "dropped=0"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const auto count = [](const std::string& text, const std::string& what)
        {
            std::size_t n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(run.err, c.said), 1u) << run.err;
        EXPECT_EQ(count(run.log, c.said), 1u) << run.log;
        // Said when it happened, before the run's reports.
        EXPECT_LT(run.log.find(c.said), run.log.find("TEST RESULT")) << run.log;
        const json doc = json::parse(readFile(jsonPath));
        EXPECT_EQ(doc["requestsSent"], 40);
        EXPECT_EQ(doc["verdict"]["pass"], false);
        EXPECT_EQ(linesOf(run.out).back(), "verdict: FAIL: dropped 8 > 0") << run.out;
    }
}

// The classic dialogue is not judged: a run in which no answer came still ends with status 0, with no
// verdict on the console or in the log.
TEST(JudgedRunTest, TheDialogueIsNotJudged)
{
    Simulator sim({"--command", "X"});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.answerLines = {sim.device(), "3", "D", "64", "0", "4"};
    const ProgramRun run = runProgram(options);
    expectCleanEnd(run);
    EXPECT_EQ(readRunReport(run).received, 0);
    EXPECT_EQ(run.out.find("verdict"), std::string::npos) << run.out;
    EXPECT_EQ(run.log.find("VERDICT"), std::string::npos) << run.log;
}
