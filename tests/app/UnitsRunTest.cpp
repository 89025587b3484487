// The real serialtest with several ports at once: each unit its own run (its counts, its log, its outage)
// in one report, the ports checked before any opens, a port that does not open failing its unit alone,
// and a stop signal ending every unit with its result written and its port given back.
#include "tests/support/ChildProcess.h"
#include "tests/support/NodeExporter.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

namespace
{
ProgramRun runUnits(std::vector<std::string> arguments, std::vector<ProgramRunOptions::Signal> signals = {})
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.signals = std::move(signals);
    options.keepInputOpen = true;
    options.timeoutMs = 60000;
    return runProgram(options);
}

nlohmann::json readJson(const std::string& path)
{
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

long long received(const nlohmann::json& unit)
{
    return unit["result"]["receivedPacketCount"].get<long long>();
}

long long dropped(const nlohmann::json& unit)
{
    return unit["result"]["droppedPacketCount"].get<long long>();
}

// The file name of a unit's log: the start time, then the unit's name.
bool isUnitLogName(const std::string& file, const std::string& name)
{
    return std::regex_match(
        file, std::regex(R"(serialtest-\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-)" + name + R"(\.txt)"));
}

// A port left held exclusively by a unit would refuse this run.
bool portIsFree(const std::string& port)
{
    const ProgramRun run = runUnits({"-p", port, "-n", "5", "-q"});
    return run.finished && run.exitCode == 0;
}
} // namespace

// Three units with different faults in one run: a clean one, one that drops every 10th answer, one whose
// port vanishes and comes back (--reopen): each has its own right counts, its own log named by its label
// or port, and the report holds them all in the order given.
TEST(UnitsRunTest, UnitsWithDifferentFaultsEachGetTheirOwnCounts)
{
    TempDir tmp;
    Simulator clean({});
    Simulator dropping({"--drop", "10"});
    const std::string link = tmp.path() + "/ecu";
    Simulator vanishing({"--vanish", "20:1", "--link", link});
    ASSERT_FALSE(clean.device().empty());
    ASSERT_FALSE(dropping.device().empty());
    ASSERT_EQ(vanishing.device(), link);
    const std::string json = tmp.path() + "/units.json";
    const std::string svg = tmp.path() + "/units.svg";
    const ProgramRun run = runUnits({"-p", clean.device(), "-p", dropping.device(), "-p", link, "--label",
                                     dropping.device() + "=SN-0002", "--reopen", "-n", "60", "-b", "500",
                                     "-j", json, "-s", svg});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json doc = readJson(json);
    ASSERT_TRUE(doc.is_object()) << readFile(json);
    ASSERT_EQ(doc["units"].size(), 3u);
    const nlohmann::json& a = doc["units"][0];
    const nlohmann::json& b = doc["units"][1];
    const nlohmann::json& c = doc["units"][2];
    EXPECT_EQ(a["parameters"]["port"], clean.device());
    EXPECT_EQ(b["parameters"]["port"], dropping.device());
    EXPECT_EQ(c["parameters"]["port"], link);
    for (const nlohmann::json* unit : {&a, &b, &c})
    {
        EXPECT_EQ((*unit)["end"], "completed");
        EXPECT_EQ((*unit)["requestsSent"], 60);
        EXPECT_EQ(received(*unit) + dropped(*unit), 60);
        EXPECT_EQ((*unit)["exitStatus"], 0);
    }
    EXPECT_EQ(received(a), 60);
    EXPECT_EQ(dropped(b), 6) << "the simulator drops requests 10, 20, ... 60";
    EXPECT_EQ(received(c), 60) << "the request the outage cut off is sent again";
    EXPECT_EQ(a["outages"].size(), 0u);
    EXPECT_EQ(b["outages"].size(), 0u);
    ASSERT_EQ(c["outages"].size(), 1u);
    EXPECT_TRUE(c["outages"][0]["back"].get<bool>());
    EXPECT_TRUE(a["label"].is_null());
    EXPECT_EQ(b["label"], "SN-0002");
    EXPECT_EQ(doc["verdict"]["pass"], true);
    EXPECT_EQ(doc["exitStatus"], 0);

    // A log each, named by the start time and the unit's label or port.
    ASSERT_EQ(run.logFiles.size(), 3u);
    const std::string cleanName = "pts_" + clean.device().substr(std::string("/dev/pts/").size());
    const std::string names[] = {cleanName, "SN-0002", "ecu"};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const std::string logFile = doc["units"][i]["logFile"];
        const std::string file = logFile.substr(logFile.find_last_of('/') + 1);
        EXPECT_TRUE(isUnitLogName(file, names[i])) << file;
        EXPECT_NE(std::find(run.logFiles.begin(), run.logFiles.end(), file), run.logFiles.end()) << file;
    }
    // The table: a row per unit, by its label where it has one.
    EXPECT_NE(run.out.find("serialtest: 3 units in "), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\nSN-0002 +- +54 +10\.00 % )"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\n" + link + R"( +- +60 +0\.00 % .* 1  pass\n)")))
        << run.out;
    // One chart with a run per unit.
    const std::string chart = readFile(svg);
    EXPECT_NE(chart.find("<svg"), std::string::npos);
    for (const std::string& name : names)
        EXPECT_NE(chart.find(name), std::string::npos) << name;
}

// Each unit is judged by the limits alone: the one that breaks a limit fails, the others pass, and the
// run's status is 3. Each unit keeps its metrics in a file of its own beside the others, which promtool
// accepts and the node exporter's textfile collector serves together, each series with its unit's port
// and label.
TEST(UnitsRunTest, EachUnitIsJudgedAndKeepsItsOwnMetrics)
{
    TempDir tmp;
    Simulator clean({});
    Simulator dropping({"--drop", "10"});
    ASSERT_FALSE(clean.device().empty());
    ASSERT_FALSE(dropping.device().empty());
    const std::string json = tmp.path() + "/units.json";
    const std::string metrics = tmp.path() + "/prom/bench.prom";
    ASSERT_EQ(::mkdir((tmp.path() + "/prom").c_str(), 0700), 0);
    const ProgramRun run =
        runUnits({"-p", clean.device(), "-p", dropping.device(), "--label", dropping.device() + "=SN-2", "-n",
                  "40", "--limit", "dropped=5%", "--metrics", metrics, "-j", json});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const nlohmann::json doc = readJson(json);
    ASSERT_TRUE(doc.is_object()) << readFile(json);
    ASSERT_EQ(doc["units"].size(), 2u);
    EXPECT_EQ(doc["units"][0]["verdict"]["pass"], true);
    EXPECT_EQ(doc["units"][0]["exitStatus"], 0);
    EXPECT_EQ(doc["units"][1]["verdict"]["pass"], false);
    EXPECT_EQ(doc["units"][1]["exitStatus"], 3);
    EXPECT_EQ(doc["verdict"]["pass"], false);
    EXPECT_EQ(doc["verdict"]["failed"], nlohmann::json::parse(R"(["SN-2"])"));
    EXPECT_EQ(doc["exitStatus"], 3);
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\nSN-2 +- +36 +10\.00 % .* FAIL\n)"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"( 40 +0\.00 % .* pass\n)"))) << run.out;

    const std::string cleanName = "pts_" + clean.device().substr(std::string("/dev/pts/").size());
    const std::string files[] = {tmp.path() + "/prom/bench-" + cleanName + ".prom",
                                 tmp.path() + "/prom/bench-SN-2.prom"};
    for (const std::string& file : files)
    {
        ASSERT_FALSE(readFile(file).empty()) << file;
        if (!promtoolProgram().empty())
        {
            EXPECT_EQ(promtoolCheck(file), "") << readFile(file);
        }
    }
    if (NodeExporter::program().empty())
        GTEST_SKIP() << "prometheus-node-exporter not found (scripts/setup installs it)";
    NodeExporter exporter;
    std::string error;
    ASSERT_TRUE(exporter.start(tmp.path() + "/prom", error)) << error;
    const std::string page = exporter.scrape();
    const std::vector<MetricSample> samples = parseExposition(page);
    EXPECT_EQ(sampleValue(samples, "node_textfile_scrape_error"), 0.0) << page;
    EXPECT_EQ(sampleValue(samples, "serialtest_answers_total", {{"port", clean.device()}}), 40.0) << page;
    EXPECT_EQ(
        sampleValue(samples, "serialtest_answers_total", {{"port", dropping.device()}, {"label", "SN-2"}}),
        36.0)
        << page;
    EXPECT_EQ(sampleValue(samples, "serialtest_dropped_answers_total", {{"label", "SN-2"}}), 4.0) << page;
}

// A port given twice, or by two names of one device, and what a run of several ports cannot do, is
// refused before any port opens: no log is made.
TEST(UnitsRunTest, APortGivenTwiceIsAUsageError)
{
    TempDir tmp;
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const std::string link = tmp.path() + "/ecu";
    ASSERT_EQ(::symlink(sim.device().c_str(), link.c_str()), 0);
    std::vector<std::string> seventeen = {"-s", tmp.path() + "/chart.svg"};
    for (int n = 0; n < 17; ++n)
        seventeen.insert(seventeen.end(), {"-p", tmp.path() + "/port" + std::to_string(n)});
    const struct
    {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"-p", sim.device(), "-p", "/dev/null", "-p", sim.device()},
         "the port " + sim.device() + " is given twice"},
        {{"-p", sim.device(), "--port", link}, sim.device() + " and " + link + " are one device"},
        {{"-p", sim.device(), "-p", "/dev/null", "--label", "/dev/zero=x"},
         "--label names the port /dev/zero"},
        {{"-p", sim.device(), "-p", "/dev/null", "-n", "x"}, "option --count (-n) takes a whole number"},
        {{"-p", sim.device(), "-p", "/dev/null", sim.device()}, "Usage: serialtest [OPTION]... [PORT]\n"},
        {{"-p", sim.device(), "-p", "/dev/null", "--log-name", "x"},
         "option --log-name names the log of one run"},
        {seventeen, "17 ports given, but one chart keeps at most 16 runs apart"},
        {{"-p", sim.device(), "-p", "/dev/null", "--try-latency", "1,16"},
         "option --try-latency tries the latency timer of one adapter: give one port"},
    };
    for (const auto& c : cases)
    {
        const ProgramRun run = runUnits(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.logFiles.empty());
    }
}

// A port that does not open fails its unit alone: the others run to the end and every result is
// written; the run ends with status 1 and the failed unit's reason is said with its name.
TEST(UnitsRunTest, APortThatDoesNotOpenFailsItsUnitAlone)
{
    TempDir tmp;
    Simulator first({});
    Simulator second({});
    ASSERT_FALSE(first.device().empty());
    ASSERT_FALSE(second.device().empty());
    const std::string missing = tmp.path() + "/no-such-port";
    const std::string json = tmp.path() + "/units.json";
    const ProgramRun run = runUnits({"-p", first.device(), "-p", missing, "-p", second.device(), "-n", "20",
                                     "--label", missing + "=bay 2", "-j", json});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const nlohmann::json doc = readJson(json);
    ASSERT_TRUE(doc.is_object()) << readFile(json);
    ASSERT_EQ(doc["units"].size(), 3u);
    EXPECT_EQ(doc["units"][0]["end"], "completed");
    EXPECT_EQ(received(doc["units"][0]), 20);
    EXPECT_EQ(doc["units"][1]["end"], "portNotOpened");
    EXPECT_EQ(doc["units"][1]["exitStatus"], 1);
    EXPECT_EQ(doc["units"][2]["end"], "completed");
    EXPECT_EQ(received(doc["units"][2]), 20);
    EXPECT_EQ(doc["verdict"]["failed"], nlohmann::json::parse(R"(["bay 2"])"));
    EXPECT_NE(run.err.find("bay 2: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Cannot open serial port: " + missing), std::string::npos) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\nbay 2 +-.* no port\n)"))) << run.out;
    EXPECT_EQ(run.logFiles.size(), 3u) << "the unit that failed has its log too";
}

// Ctrl-C or SIGTERM, to this program alone as from a script: every unit ends its run, writes its result
// and gives its port back; the status says the signal.
TEST(UnitsRunTest, AStopSignalEndsEveryUnitWithItsResultWritten)
{
    const struct
    {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases)
    {
        TempDir tmp;
        Simulator first({"--baud", "115200"});
        Simulator second({"--baud", "115200"});
        ASSERT_FALSE(first.device().empty());
        ASSERT_FALSE(second.device().empty());
        const std::string json = tmp.path() + "/units.jsonl";
        const ProgramRun run =
            runUnits({"-p", first.device(), "-p", second.device(), "--duration", "60", "-j", json},
                     {{c.signal, 0, 1500}});
        ASSERT_TRUE(run.finished) << c.signal;
        EXPECT_EQ(run.termSignal, 0);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_LT(run.seconds, 30.0);
        // The stream: each unit's objects with its port, its result among them, the whole run's last.
        std::vector<nlohmann::json> lines;
        for (std::size_t at = 0, end; (end = readFile(json).find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(nlohmann::json::parse(readFile(json).substr(at, end - at)));
        ASSERT_FALSE(lines.empty());
        const nlohmann::json& last = lines.back();
        EXPECT_EQ(last["type"], "units");
        ASSERT_EQ(last["units"].size(), 2u);
        int results = 0;
        for (const nlohmann::json& line : lines)
            if (line["type"] == "result")
            {
                ++results;
                EXPECT_EQ(line["port"], line["parameters"]["port"]);
            }
        EXPECT_EQ(results, 2);
        for (const nlohmann::json& unit : last["units"])
        {
            EXPECT_EQ(unit["end"], "interrupted");
            EXPECT_GT(received(unit), 0);
            EXPECT_EQ(unit["exitStatus"], c.status);
        }
        EXPECT_TRUE(portIsFree(first.device()));
        EXPECT_TRUE(portIsFree(second.device()));
    }
}
