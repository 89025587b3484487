// A port that goes away during a run and comes back (an adapter reset): --reopen rides it out and
// records the outage; without it the run ends as before and says what would have helped. The device is
// the simulator's, which vanishes behind its link and comes back as a new pseudo-terminal.
#include "app/run/ProgressLine.h"
#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/StrictCommunication.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// With -v: the progress lines show each answer's first bytes and pace the signals.
ProgramRun runScripted(std::vector<std::string> arguments,
                       std::vector<ProgramRunOptions::Signal> signals = {})
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.arguments.push_back("-v");
    options.signals = std::move(signals);
    options.keepInputOpen = true;
    options.timeoutMs = 30000;
    return runProgram(options);
}

bool hasMessageStartingWith(const RunReport& report, const std::string& prefix)
{
    return std::any_of(report.messages.begin(), report.messages.end(),
                       [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// At 19200 baud an answer of 1 + 64 bytes takes 33.9 ms on the wire.
const double answerSeconds = 65 * 10 / 19200.0;
} // namespace

// The device goes away after 10 answers for 2 s behind its link, and comes back: one outage of about
// 2 s where the 11th answer was due, every request answered (the one that met the outage is sent
// again), none dropped, and the rate over the time the port was there above that of the whole run.
TEST(ReopenRunTest, APortThatComesBackIsRiddenOutWithOneOutage)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    Simulator sim({"--baud", "19200", "--vanish", "10:2", "--link", link});
    ASSERT_EQ(sim.device(), link);
    const std::string jsonPath = tmp.path() + "/result.json";
    const ProgramRun run = runScripted({"-p", link, "-n", "30", "--reopen", "-j", jsonPath});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 3000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
    const RunReport report = readRunReport(run);

    EXPECT_EQ(doc["end"], "completed");
    EXPECT_EQ(doc["requestsSent"], 30);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 30);
    EXPECT_EQ(doc["result"]["droppedPacketCount"], 0);
    expectCountersAddUp(report, 30, 64);
    EXPECT_EQ(report.firstBytes.front(), 0u);
    ASSERT_EQ(doc["outages"].size(), 1u) << doc.dump(2);
    const nlohmann::json& outage = doc["outages"][0];
    EXPECT_TRUE(outage["back"].get<bool>());
    EXPECT_GE(outage["seconds"].get<double>(), 1.9);
    EXPECT_LT(outage["seconds"].get<double>(), 4.0) << "looked for again every 100 ms";
    // After the tenth answer: ten wire times at least, and well before the run's end.
    EXPECT_GE(outage["t"].get<double>(), 10 * answerSeconds);
    EXPECT_LT(outage["t"].get<double>(), 10 * answerSeconds + 1.5);
    EXPECT_FALSE(outage["reason"].get<std::string>().empty());
    const double whole = doc["result"]["packetPerSec"].get<double>();
    const double present = doc["result"]["packetPerSecPortPresent"].get<double>();
    EXPECT_GT(present, whole * 1.5) << "about 2 s of a run of about 3 s were outage";
    EXPECT_LT(present, 1.0 / answerSeconds * 1.05);

    // The log says when it went and when it came back, and the outage report follows the line errors.
    EXPECT_TRUE(hasMessageStartingWith(report, "Serial port gone at ")) << run.log.substr(0, 3000);
    EXPECT_TRUE(hasMessageStartingWith(report, "Serial port back after ")) << run.log.substr(0, 3000);
    const auto heading = std::find(report.messages.begin(), report.messages.end(), "PORT OUTAGES");
    ASSERT_NE(heading, report.messages.end());
    EXPECT_EQ(*(heading + 1), "\tcount: 1");
    EXPECT_EQ(requestsSeenBy(sim), 31) << "the request that met the outage went out once more";
}

// Without --reopen the run ends as it always did, and one line more says when the port went and what
// rides that out.
TEST(ReopenRunTest, WithoutReopenTheRunEndsAndSaysWhatWouldHaveHelped)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    Simulator sim({"--vanish", "5:1", "--link", link});
    ASSERT_EQ(sim.device(), link);
    const ProgramRun run = runScripted({"-p", link, "-n", "30", "-j", tmp.path() + "/result.json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const RunReport report = readRunReport(run);
    const auto ended = std::find_if(report.messages.begin(), report.messages.end(),
                                    [](const std::string& m)
                                    { return m.rfind("Serial port reports only errors: ", 0) == 0; });
    ASSERT_NE(ended, report.messages.end()) << run.log.substr(0, 3000);
    ASSERT_NE(ended + 1, report.messages.end());
    const std::string& said = *(ended + 1);
    EXPECT_EQ(said.rfind("The serial port went away ", 0), 0u) << said;
    EXPECT_NE(said.find(" s into the run ("), std::string::npos) << said;
    EXPECT_NE(said.find("; --reopen rides out adapter resets"), std::string::npos) << said;
    EXPECT_FALSE(hasMessageStartingWith(report, "PORT OUTAGES"));
    const nlohmann::json doc = nlohmann::json::parse(readFile(tmp.path() + "/result.json"));
    EXPECT_EQ(doc["end"], "endedOnErrors");
    EXPECT_TRUE(doc["outages"].empty());
}

// Ctrl-C while the port is gone ends the run at once: the outage is in the record, still open.
TEST(ReopenRunTest, CtrlCDuringAnOutageEndsAtOnce)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    Simulator sim({"--vanish", "3:30", "--link", link});
    ASSERT_EQ(sim.device(), link);
    const std::string jsonPath = tmp.path() + "/result.json";
    const ProgramRun run =
        runScripted({"-p", link, "-n", "100", "--reopen", "-j", jsonPath}, {{SIGINT, 3, 1000}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_LT(run.seconds, 10.0) << "not the 30 s of the outage, nor the 60 s of the wait";
    const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
    EXPECT_EQ(doc["end"], "interrupted");
    EXPECT_EQ(doc["requestsSent"], 3);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 3);
    ASSERT_EQ(doc["outages"].size(), 1u);
    EXPECT_FALSE(doc["outages"][0]["back"].get<bool>());
    EXPECT_GE(doc["outages"][0]["seconds"].get<double>(), 0.8);
    EXPECT_LT(doc["outages"][0]["seconds"].get<double>(), 5.0);
}

// A port that never comes back ends the run when the wait for it is over, with its outage still open
// and an end of its own; the answers before it are counted. (The program waits up to a minute; the
// run is asked for a shorter wait here.)
TEST(ReopenRunTest, APortThatNeverComesBackEndsTheRunWhenTheWaitIsOver)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    Simulator sim({"--vanish", "4:600", "--link", link});
    ASSERT_EQ(sim.device(), link);
    TestParams params;
    params.port = link;
    params.sampleCount = 50;
    params.realtimeCommand = "D";
    params.realtimeLength = 64;
    params.readByteTimeout = 64;
    RunSettings settings;
    RunLog runLog;
    settings.listeners = {&runLog};
    settings.reader = RunReader::Prompt;
    settings.reopen = true;
    settings.reopenLimit = std::chrono::milliseconds(1500);
    const LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const RunRecord record = runSerialTest(params, settings);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(record.end, RunEnd::PortLost);
    EXPECT_TRUE(tookPlace(record.end)) << "its reports follow";
    EXPECT_EQ(record.requestsSent, 4u);
    EXPECT_EQ(record.result.receivedPacketCount, 4u);
    EXPECT_EQ(record.result.droppedPacketCount, 0u);
    ASSERT_EQ(record.outages.size(), 1u);
    EXPECT_FALSE(record.outages[0].back);
    EXPECT_GE(record.outages[0].seconds, 1.4);
    // Open until the run's end: the two are read a few calls apart, which a busy machine may stretch.
    EXPECT_NEAR(record.outages[0].t + record.outages[0].seconds, record.elapsedSeconds, 0.25);
    EXPECT_LT(took, 6.0);
}

namespace
{
// A port that opens every time and whose every read fails as a vanished device's does: back at once,
// gone again before a byte came.
class FlappingPort : public StrictCommunication
{
public:
    bool open() override
    {
        ++opens;
        return true;
    }
    bool close() override { return true; }
    int write(const char*, int count) override { return count; }
    int writeTimed(const char*, int) override { return 0; }
    int read(char*, int) override { return -1; }
    int clearReadBuffer() override { return 0; }
    int opens = 0;
};
} // namespace

// Such a port is not waited for outage after outage without end: the wait's limit holds for the whole
// series of outages with no byte in between, and the run ends on it with the requests it could not send.
TEST(ReopenRunTest, APortThatComesBackOnlyToFailAgainIsWaitedForOnceInAll)
{
    TestParams params;
    params.port = "flapping";
    params.sampleCount = 5;
    params.realtimeCommand = "D";
    params.realtimeLength = 8;
    params.readByteTimeout = 4;
    RunSettings settings;
    RunLog runLog;
    settings.listeners = {&runLog};
    settings.reopen = true;
    settings.reopenLimit = std::chrono::milliseconds(1000);
    FlappingPort port;
    const LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const RunRecord record = runSerialTest(params, settings, &port);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(record.end, RunEnd::PortLost);
    EXPECT_EQ(record.requestsSent, 0u);
    EXPECT_LT(took, 5.0);
    ASSERT_GE(record.outages.size(), 2u) << "it came back, and went again";
    EXPECT_TRUE(record.outages.front().back);
    EXPECT_FALSE(record.outages.back().back);
    EXPECT_EQ(record.outages.front().reason, "the port reports only errors");
    EXPECT_NEAR(outageSeconds(record), record.elapsedSeconds, 0.4) << "gone all the time";
}

// A run bounded in time keeps its time while the port is gone: its intervals end on time through the
// outage and carry each its share of it (adding up to the outage, all with its start); the chart read from
// the log shades it. A port that comes back lets the run go on to its end; one that never does ends the run
// at its duration, not at the wait's 60 s, with the outage still open and status 1.
TEST(ReopenRunTest, ADurationRunKeepsItsTimeThroughAnOutage)
{
    const struct
    {
        const char* name;
        const char* vanish;
        bool back;
    } cases[] = {{"back", "10:1.5", true}, {"never back", "10:120", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string link = tmp.path() + "/ecu";
        Simulator sim({"--baud", "19200", "--vanish", c.vanish, "--link", link});
        ASSERT_EQ(sim.device(), link);
        const std::string jsonPath = tmp.path() + "/result.json";
        const ProgramRun run =
            runScripted({"-p", link, "--duration", "3", "--interval", "500ms", "--reopen", "-j", jsonPath});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.back ? 0 : 1) << run.err.substr(0, 3000);
        EXPECT_LT(run.seconds, 6.0) << "ends at its duration";
        const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
        EXPECT_EQ(doc["end"], c.back ? "completed" : "portLost");
        ASSERT_EQ(doc["outages"].size(), 1u) << doc.dump(2);
        const nlohmann::json& outage = doc["outages"][0];
        EXPECT_EQ(outage["back"].get<bool>(), c.back);
        const double elapsed = doc["elapsedSec"].get<double>();
        // Its end comes after the answer in progress or the look for the port, later on a busy machine,
        // never at the wait's limit.
        EXPECT_GE(elapsed, 3.0);
        EXPECT_LT(elapsed, 4.0);
        if (!c.back)
        {
            EXPECT_NEAR(outage["t"].get<double>() + outage["seconds"].get<double>(), elapsed, 0.001);
        }

        const nlohmann::json& intervals = doc["intervals"];
        ASSERT_GE(intervals.size(), 6u);
        ASSERT_LE(intervals.size(), 8u);
        double previous = 0, gone = 0;
        std::size_t withOutage = 0, empty = 0;
        for (const nlohmann::json& i : intervals)
        {
            const double t = i["t"].get<double>();
            // A missed end would make it 1 s.
            EXPECT_LT(t - previous, 0.9) << "interval " << i["number"] << " ended late";
            previous = t;
            empty += i["sent"].get<long long>() == 0 ? 1 : 0;
            if (i["outage"].is_null())
                continue;
            ++withOutage;
            gone += i["outage"]["seconds"].get<double>();
            EXPECT_DOUBLE_EQ(i["outage"]["start"].get<double>(), outage["t"].get<double>());
        }
        EXPECT_NEAR(gone, outage["seconds"].get<double>(), 0.001);
        EXPECT_GE(withOutage, c.back ? 3u : 4u);
        EXPECT_GE(empty, c.back ? 1u : 3u) << "intervals with no request, inside the outage";

        // The log has the outage on the interval lines, and the chart of the log shades it.
        EXPECT_NE(run.log.find(", outage start "), std::string::npos);
        const std::string logPath = tmp.path() + "/run.txt";
        {
            std::ofstream copy(logPath, std::ios::binary);
            copy << run.log;
        }
        RunSeries series;
        std::string error;
        ASSERT_TRUE(readRunLog(logPath, series, error)) << error;
        ASSERT_EQ(series.outages.size(), 1u);
        EXPECT_NEAR(series.outages[0].startSec, outage["t"].get<double>(), 0.0006);
        // The log gives the outage's part in each interval it spans, each to the millisecond: their sum may
        // be off by half a millisecond per interval.
        EXPECT_NEAR(series.outages[0].seconds, outage["seconds"].get<double>(), 0.0005 * 4);
        EXPECT_EQ(series.outages[0].open, !c.back);
        const std::string svg = renderStallChart({series});
        EXPECT_NE(svg.find("<rect class=\"port-gone\""), std::string::npos);
    }
}
