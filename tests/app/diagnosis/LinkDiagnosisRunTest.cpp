// The causes named from real runs: serialtest by options against the simulated control unit behind each
// adapter it models, at 19200 and 115200, and against control units that wait, pause or stall. The JSON
// result's diagnosis is checked against each model's signature; the console names the same causes, and
// the log's section, read back as the stall chart reads it, holds them too.
#include "app/diagnosis/LinkDiagnosis.h"
#include "chart/RunLogReader.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
struct Case
{
    const char* name;
    std::vector<std::string> simulator; // after --baud
    int baud;
    const char* cause;  // empty: none
    double periodBytes; // the stall period within a byte (0: none)
    // Where the adapter's stalls are shorter than an empty read (a millisecond), the table cannot show
    // them: the run may say nothing, but never names another cause.
    bool mayBeSilent = false;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class RunDiagnosis : public ::testing::TestWithParam<Case>
{
};

const uint32_t budget = 64;

TEST_P(RunDiagnosis, NamesTheCauseOfTheSimulatorsLink)
{
    const Case& c = GetParam();
    std::vector<std::string> args = {"--baud", std::to_string(c.baud)};
    args.insert(args.end(), c.simulator.begin(), c.simulator.end());
    Simulator sim(args);
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.arguments = {"-p", sim.device(),           "-n", c.baud == 19200 ? "100" : "300",
                         "-r", std::to_string(c.baud), "-b", std::to_string(budget),
                         "-q",  "-j",                  "-"};
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 60000;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(run.log, "run.txt", series, error)) << error;
    ASSERT_TRUE(series.timed);
    const nlohmann::json result = nlohmann::json::parse(run.out);
    ASSERT_TRUE(result.contains("diagnosis")) << run.out;
    const nlohmann::json& causes = result["diagnosis"];
    ASSERT_TRUE(causes.is_array());

    std::string table;
    for (std::size_t p = 0; p < series.emptyReads.size(); ++p)
        if (series.emptyReads[p] != 0)
            table += " " + std::to_string(p) + ":" + std::to_string(series.emptyReads[p]);
    SCOPED_TRACE("empty reads" + table + ", " + std::to_string(series.answersPerSecond) + " answers/s");
    const std::string said = causes.empty() ? "none" : causes[0].dump();
    // The log's section read back as the chart reads it: the same causes, period and positions.
    ASSERT_EQ(series.causes.size(), causes.size()) << said;
    for (std::size_t i = 0; i < causes.size(); ++i)
    {
        EXPECT_EQ(series.causes[i].cause, causes[i]["cause"]);
        EXPECT_NEAR(series.causes[i].periodBytes, causes[i]["periodBytes"].get<double>(), 0.001);
        EXPECT_EQ(series.causes[i].positions, causes[i]["positions"].get<std::vector<uint32_t>>());
    }
    // The console names each cause after the result, and only then.
    EXPECT_EQ(run.err.find("Why the link is slow: ") != std::string::npos, !causes.empty()) << run.err;
    EXPECT_EQ(run.log.find("WHY THE LINK IS SLOW") != std::string::npos, !causes.empty());
    if (std::string(c.cause).empty())
    {
        EXPECT_TRUE(causes.empty()) << said;
        return;
    }
    if (c.mayBeSilent && causes.empty())
        return;
    ASSERT_EQ(causes.size(), 1u) << said;
    const nlohmann::json& d = causes[0];
    EXPECT_EQ(d["cause"], c.cause) << said;
    EXPECT_NE(run.err.find(std::string("(") + c.cause + ")\n\tevidence: "), std::string::npos) << run.err;
    const double periodBytes = d["periodBytes"];
    const std::vector<uint32_t> positions = d["positions"];
    if (c.periodBytes > 0)
    {
        EXPECT_NEAR(periodBytes, c.periodBytes, 1.0) << said;
        EXPECT_NEAR(d["periodMs"].get<double>(), c.periodBytes * 10000.0 / c.baud, 10000.0 / c.baud) << said;
        // Every stall lies within a byte of a multiple of the period from the first.
        for (uint32_t p : positions)
        {
            const double k = std::round((p - positions.front()) / periodBytes);
            EXPECT_LE(std::fabs(p - positions.front() - k * periodBytes), 1.5) << "stall at " << p;
        }
    }
    const double expected = d["expectedPerSec"];
    EXPECT_GE(expected, result["result"]["packetPerSec"].get<double>());
    EXPECT_LE(expected, c.baud / (10.0 * 65) + 1e-9);
}

const double ftdiTimerPeriod = 16.0 / (10000.0 / 19200); // 30.7 bytes a 16 ms tick at 19200

const Case cases[] = {
    {"Plain19200", {}, 19200, "", 0},
    {"Plain115200", {}, 115200, "", 0},
    {"FtdiAt19200", {"--adapter", "ftdi"}, 19200, diagnosisCause::ftdiLatencyTimer, ftdiTimerPeriod},
    {"FtdiAt115200", {"--adapter", "ftdi"}, 115200, diagnosisCause::ftdiLatencyTimer, 62},
    {"Ch340At19200", {"--adapter", "ch340"}, 19200, diagnosisCause::ch340Chunks, 32},
    {"Ch340At115200", {"--adapter", "ch340"}, 115200, diagnosisCause::ch340Chunks, 32},
    {"UartAt19200", {"--adapter", "uart"}, 19200, diagnosisCause::uartFifoTrigger, 8},
    {"Uart14At19200", {"--adapter", "uart:14"}, 19200, diagnosisCause::uartFifoTrigger, 14},
    // 8 or 14 bytes at 115200 take 0.7 or 1.2 ms, and a 1 ms frame holds under 2 bytes at 19200.
    {"UartAt115200", {"--adapter", "uart"}, 115200, diagnosisCause::uartFifoTrigger, 8, true},
    {"Uart14At115200", {"--adapter", "uart:14"}, 115200, diagnosisCause::uartFifoTrigger, 14, true},
    {"UsbFrameAt19200", {"--adapter", "usbframe"}, 19200, "", 0},
    {"UsbFrameAt115200", {"--adapter", "usbframe"}, 115200, "", 0},
    // Control units: a wait before each answer, a pause in each, and faults with no pattern.
    {"TurnaroundAt19200", {"--delay", "10"}, 19200, diagnosisCause::controlUnitTurnaround, 0},
    {"TurnaroundAt115200", {"--delay", "10"}, 115200, diagnosisCause::controlUnitTurnaround, 0},
    {"PauseAt19200", {"--split", "32:20"}, 19200, diagnosisCause::controlUnitPause, 0},
    {"PauseAt115200", {"--split", "20:8"}, 115200, diagnosisCause::controlUnitPause, 0},
    {"DropsAt19200", {"--drop", "7"}, 19200, "", 0},
    {"StallsAt19200", {"--stall", "1:0.25"}, 19200, "", 0},
    {"StallsAt115200", {"--stall", "0.5:0.1"}, 115200, "", 0},
    // Every tenth answer's rest waits for the next request: the answers are cut and joined, not paused.
    {"RestOnTheNextRequestAt115200", {"--split", "32/10"}, 115200, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Simulator, RunDiagnosis, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });
} // namespace
