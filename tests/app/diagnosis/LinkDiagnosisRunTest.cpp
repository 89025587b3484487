// The causes named from real runs: serialtest by options against the simulated control unit behind each
// adapter it models, at 19200 and 115200, and against control units that wait, pause or stall; the
// figures read back from the run's log as the stall chart reads them.
#include "app/diagnosis/DiagnosisFromLog.h"
#include "chart/RunLogReader.h"
#include "tests/support/ProgramRun.h"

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
                         "-q"};
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 60000;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(run.log, "run.txt", series, error)) << error;
    ASSERT_TRUE(series.timed);
    const DiagnosisInput in = diagnosisInputOf(series, budget);
    ASSERT_EQ(in.answerBytes, 64u);
    ASSERT_EQ(in.requestBytes, 1u);
    const std::vector<Diagnosis> causes = diagnoseLink(in);

    std::string table;
    for (std::size_t p = 0; p < in.emptyReads.size(); ++p)
        if (in.emptyReads[p] != 0)
            table += " " + std::to_string(p) + ":" + std::to_string(in.emptyReads[p]);
    SCOPED_TRACE("empty reads" + table + ", " + std::to_string(in.packetPerSec) + " answers/s");
    const std::string said = causes.empty() ? "none" : causes.front().cause + ": " + causes.front().evidence;
    if (std::string(c.cause).empty())
    {
        EXPECT_TRUE(causes.empty()) << said;
        return;
    }
    if (c.mayBeSilent && causes.empty())
        return;
    ASSERT_EQ(causes.size(), 1u) << said;
    const Diagnosis& d = causes.front();
    EXPECT_EQ(d.cause, c.cause) << said;
    if (c.periodBytes > 0)
    {
        EXPECT_NEAR(d.periodBytes, c.periodBytes, 1.0) << said;
        EXPECT_NEAR(d.periodMs, c.periodBytes * 10000.0 / c.baud, 10000.0 / c.baud) << said;
        // Every stall lies within a byte of a multiple of the period from the first.
        for (uint32_t p : d.positions)
        {
            const double k = std::round((p - d.positions.front()) / d.periodBytes);
            EXPECT_LE(std::fabs(p - d.positions.front() - k * d.periodBytes), 1.5) << "stall at " << p;
        }
    }
    EXPECT_GE(d.expectedPerSec, in.packetPerSec);
    EXPECT_LE(d.expectedPerSec, c.baud / (10.0 * 65) + 1e-9);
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
};

INSTANTIATE_TEST_SUITE_P(Simulator, RunDiagnosis, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });
} // namespace
