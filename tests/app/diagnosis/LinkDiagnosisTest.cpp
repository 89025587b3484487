// The causes named from a run's figures, on tables laid out as behind each adapter and each fault of a
// control unit, and none on a clean link or on stalls with no pattern.
#include "app/diagnosis/LinkDiagnosis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct Spot
{
    double position; // a fractional position spreads the stall over its two neighbours
    double msPerAnswer;
};

struct Case
{
    const char* name;
    int baud;
    uint32_t length;
    double packetPerSec;
    double medianExcessMs; // the answers' median beyond their wire time
    double firstPerAnswer; // empty reads before byte 0, per received answer
    std::vector<Spot> stalls;
    const char* cause; // empty: none
    double periodBytes;
    uint32_t dropped = 0;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const uint32_t answers = 200;

DiagnosisInput inputOf(const Case& c)
{
    DiagnosisInput in;
    in.baudRate = c.baud;
    in.answerBytes = c.length;
    in.received = answers;
    in.dropped = c.dropped;
    in.requests = answers + c.dropped;
    in.packetPerSec = c.packetPerSec;
    const double byteMs = 10000.0 / c.baud;
    in.answerMedianMs = (1 + c.length) * byteMs + c.medianExcessMs;
    in.answerMinMs = in.answerMedianMs - 0.3;
    in.answerP99Ms = in.answerMedianMs + 0.5;
    in.emptyReads.assign(c.length, 0);
    in.emptyReads[0] = static_cast<uint32_t>(c.firstPerAnswer * answers) + c.dropped * in.budget;
    for (const Spot& s : c.stalls)
    {
        const auto low = static_cast<std::size_t>(std::floor(s.position));
        const double high = s.position - low;
        in.emptyReads[low] += static_cast<uint32_t>(std::lround((1 - high) * s.msPerAnswer * answers));
        if (high > 0)
            in.emptyReads[low + 1] += static_cast<uint32_t>(std::lround(high * s.msPerAnswer * answers));
    }
    return in;
}

class Diagnose : public ::testing::TestWithParam<Case>
{
};

TEST_P(Diagnose, NamesTheCauseOrNone)
{
    const Case& c = GetParam();
    const DiagnosisInput in = inputOf(c);
    const std::vector<Diagnosis> causes = diagnoseLink(in);
    if (std::string(c.cause).empty())
    {
        EXPECT_TRUE(causes.empty()) << causes.front().cause << ": " << causes.front().evidence;
        EXPECT_TRUE(diagnosisLines(causes).empty());
        EXPECT_EQ(diagnosisJson(causes), nlohmann::ordered_json::array());
        return;
    }
    ASSERT_FALSE(causes.empty());
    const Diagnosis& d = causes.front();
    EXPECT_EQ(d.cause, c.cause) << d.evidence;
    EXPECT_NEAR(d.periodBytes, c.periodBytes, 1.0);
    EXPECT_NEAR(d.periodMs, c.periodBytes * 10000.0 / c.baud, 10000.0 / c.baud);
    EXPECT_FALSE(d.evidence.empty());
    EXPECT_FALSE(d.rule.empty());
    EXPECT_FALSE(d.fix.empty());
    // The gain: above the rate now, never above what the wire allows.
    const double wireLimit = c.baud / (10.0 * (1 + c.length));
    EXPECT_GE(d.expectedPerSec, c.packetPerSec);
    EXPECT_LE(d.expectedPerSec, wireLimit + 1e-9);
    EXPECT_DOUBLE_EQ(d.locksToPerSec, c.packetPerSec);
}

// Figures as runs behind the simulator's adapters gave them (the empty reads undercount a stall's ms).
const Case cases[] = {
    {"Clean19200", 19200, 64, 29.3, 0.24, 1.0, {}, "", 0},
    {"Clean115200", 115200, 64, 169.5, 0.24, 0.0, {}, "", 0},
    // A 16 ms timer at 19200: bursts of 30.7 bytes, their phase wandering over a few positions.
    {"FtdiTimer19200",
     19200,
     64,
     20.8,
     14.1,
     13.5,
     {{27.5, 6.5}, {28.5, 7.0}, {58.0, 6.5}, {59.0, 6.9}},
     diagnosisCause::ftdiLatencyTimer,
     30.7},
    // The same on a busy machine (a real run's table): a few empty reads scattered anywhere.
    {"FtdiTimer19200Busy",
     19200,
     64,
     20.9,
     14.0,
     13.5,
     {{12, 0.08},
      {17, 0.14},
      {21, 0.14},
      {23, 0.36},
      {24, 0.14},
      {25, 0.28},
      {27, 2.89},
      {28, 7.09},
      {29, 2.36},
      {42, 0.08},
      {48, 0.13},
      {52, 0.14},
      {54, 0.57},
      {55, 0.14},
      {56, 0.14},
      {58, 5.15},
      {59, 6.25},
      {60, 0.99}},
     diagnosisCause::ftdiLatencyTimer,
     30.7},
    // Busier still (twice as many runnable threads as cores): the reader late even inside bursts.
    {"FtdiTimer19200VeryBusy",
     19200,
     64,
     20.4,
     14.5,
     9.65,
     {{7, 0.07},  {12, 0.03}, {13, 0.10}, {14, 0.15}, {15, 0.24}, {16, 0.37}, {17, 0.59}, {22, 0.54},
      {23, 0.52}, {24, 1.02}, {25, 0.27}, {26, 0.55}, {27, 1.28}, {28, 2.86}, {29, 1.10}, {31, 0.07},
      {37, 0.04}, {39, 0.01}, {43, 0.14}, {45, 0.41}, {46, 0.13}, {47, 0.59}, {48, 0.04}, {53, 0.72},
      {54, 0.49}, {55, 0.54}, {56, 0.56}, {57, 0.53}, {58, 2.08}, {59, 1.84}, {60, 1.02}, {62, 0.06}},
     diagnosisCause::ftdiLatencyTimer,
     30.7},
    {"FtdiTimer19200Long",
     19200,
     200,
     7.4,
     14.0,
     13.0,
     {{28.0, 13.0}, {58.7, 13.2}, {89.4, 13.1}, {120.1, 13.0}, {150.8, 13.0}, {181.5, 13.3}},
     diagnosisCause::ftdiLatencyTimer,
     30.7},
    // At 115200 the packet fills first: 62 bytes at once, the rest at the timer.
    {"FtdiPacket115200", 115200, 64, 45.9, 16.1, 4.9, {{62, 13.2}}, diagnosisCause::ftdiLatencyTimer, 62},
    {"FtdiPacket115200Long",
     115200,
     200,
     36.0,
     11.0,
     4.9,
     {{62, 4.5}, {124, 4.4}, {186, 13.0}},
     diagnosisCause::ftdiLatencyTimer,
     62},
    {"Ch340At19200", 19200, 64, 28.9, 0.66, 15.2, {{32, 14.3}}, diagnosisCause::ch340Chunks, 32},
    {"Ch340At115200",
     115200,
     100,
     100.0,
     1.0,
     2.0,
     {{32, 1.9}, {64, 1.9}, {96, 0.6}},
     diagnosisCause::ch340Chunks,
     32},
    {"Ch340At115200Busy", 115200, 64, 104.1, 2.0, 1.42, {{32, 0.45}}, diagnosisCause::ch340Chunks, 32},
    {"Uart8At19200",
     19200,
     64,
     28.9,
     0.7,
     4.0,
     {{8, 2.8}, {16, 2.7}, {24, 2.7}, {32, 2.9}, {40, 2.9}, {48, 2.8}, {56, 2.8}},
     diagnosisCause::uartFifoTrigger,
     8},
    {"Uart14At19200",
     19200,
     64,
     27.3,
     2.8,
     7.0,
     {{14, 5.6}, {28, 5.7}, {42, 5.7}, {56, 4.7}},
     diagnosisCause::uartFifoTrigger,
     14},
    // The control unit: 10 ms before its first byte; a 20 ms pause before byte 32.
    {"Turnaround", 19200, 64, 22.6, 10.1, 9.0, {}, diagnosisCause::controlUnitTurnaround, 0},
    {"PauseAt32", 19200, 64, 18.5, 20.2, 1.0, {{32, 17.5}}, diagnosisCause::controlUnitPause, 0},
    // Both at once hold the first bytes and stall before byte 32 as a CH340 would, but end 30 ms late.
    {"TurnaroundAndPauseAt32",
     19200,
     64,
     15.6,
     30.0,
     10.0,
     {{32, 18.0}},
     diagnosisCause::controlUnitTurnaround,
     0},
    {"PauseAt20At115200", 115200, 64, 80.0, 6.5, 0.0, {{20, 5.5}}, diagnosisCause::controlUnitPause, 0},
    // Stalls with no pattern: irregular positions, or two stalls a period apart with nothing before byte 0
    // (an adapter's timer holds the first bytes too).
    {"Irregular", 19200, 64, 26.0, 3.0, 1.0, {{5, 1.2}, {17, 2.0}, {40, 1.1}}, "", 0},
    {"TwoPausesAPeriodApart", 19200, 64, 17.0, 24.0, 1.0, {{10, 10.0}, {50, 10.0}}, "", 0},
    {"Scattered", 19200, 64, 28.0, 1.0, 1.0, {{11, 0.3}, {23, 0.2}, {47, 0.4}}, "", 0},
    // Dropped answers spend their budget before byte 0: that is no turnaround.
    {"DropsAreNoTurnaround", 19200, 64, 26.5, 0.25, 1.0, {}, "", 0, 20},
};

const Case& named(const std::string& name)
{
    for (const Case& c : cases)
        if (name == c.name)
            return c;
    return cases[0];
}

INSTANTIATE_TEST_SUITE_P(Tables, Diagnose, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

TEST(LinkDiagnosis, SaysNothingFromTooFewAnswers)
{
    DiagnosisInput in = inputOf(named("FtdiTimer19200"));
    in.received = minDiagnosedAnswers - 1;
    EXPECT_TRUE(diagnoseLink(in).empty());
}

TEST(LinkDiagnosis, TheAdapterKnownTakesOnlyItsOwnRule)
{
    // A CH340's table, but the port is an FTDI's: not called a CH340.
    DiagnosisInput in = inputOf(named("Ch340At19200"));
    in.adapter.driver = "ftdi_sio";
    for (const Diagnosis& d : diagnoseLink(in))
        EXPECT_NE(d.cause, diagnosisCause::ch340Chunks);
    in.adapter.driver = "ch341";
    ASSERT_FALSE(diagnoseLink(in).empty());
    EXPECT_EQ(diagnoseLink(in).front().cause, diagnosisCause::ch340Chunks);
    // An FTDI whose timer is known: a period that is not that timer is not called the timer.
    DiagnosisInput timer = inputOf(named("FtdiTimer19200"));
    timer.adapter.driver = "ftdi_sio";
    timer.adapter.latencyTimerMs = 16;
    ASSERT_FALSE(diagnoseLink(timer).empty());
    timer.adapter.latencyTimerMs = 8;
    EXPECT_TRUE(diagnoseLink(timer).empty());
}

TEST(LinkDiagnosis, TheFixNamesThisSystemsWay)
{
    DiagnosisInput in = inputOf(named("FtdiTimer19200"));
    const std::string udev = "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                             "ATTR{latency_timer}=\"1\"";
    const struct
    {
        std::string device, path;
        bool windows;
        std::vector<std::string> says;
    } ways[] = {
        {"/dev/ttyUSB3",
         "",
         false,
         {"echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB3/latency_timer", udev}},
        {"/dev/ttyUSB0",
         "/sys/class/tty/ttyUSB0/device/latency_timer",
         false,
         {"/sys/class/tty/ttyUSB0/device/latency_timer", udev}},
        {"COM5", "", true, {"Device Manager", "Latency Timer (msec): 1", "LatencyTimer", "COM5"}},
    };
    for (const auto& way : ways)
    {
        in.adapter.device = way.device;
        in.adapter.latencyTimerPath = way.path;
        in.adapter.windows = way.windows;
        const std::vector<Diagnosis> causes = diagnoseLink(in);
        ASSERT_EQ(causes.size(), 1u);
        for (const std::string& text : way.says)
            EXPECT_NE(causes[0].fix.find(text), std::string::npos) << text << " in " << causes[0].fix;
    }
    const std::vector<Diagnosis> ch340 = diagnoseLink(inputOf(named("Ch340At19200")));
    ASSERT_EQ(ch340.size(), 1u);
    EXPECT_NE(ch340[0].fix.find("no latency timer"), std::string::npos);
}

TEST(LinkDiagnosis, TheGainComesFromTheWireLimitAndTheStall)
{
    // 16 ms timer at 19200: 48 ms a request, 14.1 ms of it beyond the wire; at 1 ms about 28.6 answers/s.
    const std::vector<Diagnosis> causes = diagnoseLink(inputOf(named("FtdiTimer19200")));
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_NEAR(causes[0].expectedPerSec, 1000.0 / (1000.0 / 20.8 - 14.1 + 1.0), 0.05);
}

// A run whose answers are not timed (the dialogue's) behind an FTDI at 16 ms: the sleeping reader counts
// empty reads while each held burst crosses the wire too, so they add up to more than the request's time
// beyond the wire (43.9 a request of 47.9 ms, 33.9 of them on the wire); the wait is bounded by that time.
TEST(LinkDiagnosis, AnUntimedRunsWaitIsBoundedByTheRequestsTime)
{
    DiagnosisInput in;
    in.received = 60;
    in.requests = 60;
    in.packetPerSec = 20.869;
    in.emptyReads.assign(64, 0);
    for (const auto& [p, n] : std::vector<std::pair<std::size_t, uint32_t>>{
             {0, 874}, {18, 15}, {23, 15}, {25, 14}, {27, 326}, {28, 348}, {29, 164}, {48, 14}, {53, 15},
             {56, 15}, {58, 408}, {59, 424}})
        in.emptyReads[p] = n;
    const std::vector<Diagnosis> causes = diagnoseLink(in);
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0].cause, diagnosisCause::ftdiLatencyTimer);
    EXPECT_NE(causes[0].evidence.find("each answer 14.1 ms beyond its wire time of 33.9 ms"), std::string::npos)
        << causes[0].evidence;
    // 47.9 ms less 14.1 plus the 1 ms a timer of 1 ms leaves: 28.6 answers/s, under the line's 29.5.
    EXPECT_NEAR(causes[0].expectedPerSec, 1000.0 / (1000.0 / 20.869 - 14.1 + 1.0), 0.1);
}

TEST(LinkDiagnosis, JsonAndLinesCarryEachCause)
{
    const std::vector<Diagnosis> causes = diagnoseLink(inputOf(named("FtdiTimer19200")));
    const nlohmann::ordered_json json = diagnosisJson(causes);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 1u);
    for (const char* key : {"cause", "evidence", "fix", "expectedPerSec", "title", "rule", "periodBytes",
                            "periodMs", "positions", "locksToPerSec"})
        EXPECT_TRUE(json[0].contains(key)) << key;
    EXPECT_EQ(json[0]["cause"], "adapter-latency-timer");
    EXPECT_TRUE(json[0]["expectedPerSec"].is_number());
    const std::vector<std::string> lines = diagnosisLines(causes);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Why the link is slow: ", 0), 0u);
    EXPECT_NE(lines[0].find("(adapter-latency-timer)"), std::string::npos);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i][0], '\t');
}
} // namespace
