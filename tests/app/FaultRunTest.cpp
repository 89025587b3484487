// The real serialtest binary under faults: a device that hangs up, floods, sends garbage, half or late
// answers; an operator who closes the input or types binary garbage or endless lines. Whatever happens,
// the program ends in bounded time with exit code 0, its counters add up, and every message it logged is
// in the log file once and on the console once.
#include "tests/app/ProgramRun.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace
{
const std::string finished = "Test finished! Press ENTER to exit!";
const std::string onlyErrors = "Serial port reports only errors: run ended after ";
// Generous for a loaded machine and the sanitizer build; a healthy run of these takes well under a second.
const double boundSeconds = 20.0;

// The parameters in the order of the dialogue: port, sample count, command, answer length, wait, budget.
using Dialogue = std::vector<std::string>;

struct TimedRun
{
    ProgramRun run;
    double seconds = 0;
};

// Each wait of the run is bounded well below the test's own time limit, so a hang fails the test.
TimedRun timedRun(ProgramRunOptions options)
{
    options.timeoutMs = 15000;
    const auto start = std::chrono::steady_clock::now();
    TimedRun timed;
    timed.run = runProgram(options);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

// Ended by itself in time with exit code 0, one log file, nothing from a sanitizer, and the console
// showing exactly the messages of the file.
void expectCleanEnd(const TimedRun& timed, bool waitsForEnter)
{
    const ProgramRun& run = timed.run;
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished) << "did not end in time\nstdout tail:\n"
                              << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 4000);
    EXPECT_EQ(run.waitedForEnter, waitsForEnter);
    EXPECT_LT(timed.seconds, boundSeconds);
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err.substr(0, 4000);
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err.substr(0, 4000);
    ASSERT_EQ(run.logFiles.size(), 1u);
    EXPECT_EQ(logMessages(run.err), logMessages(run.log));
    EXPECT_EQ(run.out.rfind(allPrompts, 0), 0u) << "every prompt is written, even when nothing answers it";
    ::testing::Test::RecordProperty("seconds", std::to_string(timed.seconds));
}

// The parameter report for what the run took.
std::vector<std::string> paramReport(const Dialogue& p)
{
    return {"TEST PARAMS",
            "\tport: " + p[0],
            "\tsampleCount: " + p[1],
            "\tinterWriteDelay: " + p[4],
            "\treadByteTimeout: " + p[5],
            "\trealtimeLength: " + p[3],
            "\trealtimeCommand: " + p[2]};
}

// The messages of a run in which the port opened, each exactly once and in order: the opening, the
// discard, "error" only where errors are allowed, the table, both reports and the final message.
// Gives the number of "error" messages.
std::size_t expectRunMessages(const RunReport& report, const Dialogue& params, bool errorsAllowed)
{
    const std::vector<std::string>& m = report.messages;
    const std::string failure =
        "log messages:\n" + std::accumulate(m.begin(), m.end(), std::string(),
                                            [](const std::string& all, const std::string& one)
                                            { return all + one.substr(0, 200) + "\n"; });
    std::size_t at = 0;
    const auto next = [&]() { return at < m.size() ? m[at++] : std::string("<missing>"); };
    EXPECT_EQ(next(), "Open serial port: " + params[0]) << failure;
    EXPECT_EQ(next().rfind("runSerialTest clear serial buff read: ", 0), 0u) << failure;
    std::size_t errors = 0;
    while (at < m.size() && m[at] == "error")
    {
        ++errors;
        ++at;
    }
    if (errorsAllowed && at < m.size() && m[at].rfind(onlyErrors, 0) == 0)
        ++at;
    if (!errorsAllowed)
    {
        EXPECT_EQ(errors, 0u) << failure;
    }
    EXPECT_EQ(next(), "Empty read result:") << failure;
    next(); // the rows, read by readRunReport
    for (const std::string& line : paramReport(params))
        EXPECT_EQ(next(), line) << failure;
    EXPECT_EQ(next(), "TEST RESULT") << failure;
    for (const char* prefix : {"\tdropped RT packet count: ", "\treceived RT packet count: ",
                               "\tsum of empty read: ", "\tsum of read bytes: ", "\tpacketPerSec: "})
        EXPECT_EQ(next().rfind(prefix, 0), 0u) << failure;
    EXPECT_EQ(next(), finished) << failure;
    EXPECT_EQ(at, m.size()) << failure;
    return errors;
}

// The counters add up: every request sent ends as received or dropped and has its progress line; the
// table has a row per answer position and its counts sum to the empty reads.
void expectCountersAddUp(const RunReport& report, long long requestsSent, long long answerLength)
{
    EXPECT_EQ(report.received + report.dropped, requestsSent);
    EXPECT_TRUE(report.progressWellFormed);
    EXPECT_EQ(static_cast<long long>(report.firstBytes.size()), requestsSent);
    EXPECT_TRUE(report.tableWellFormed);
    EXPECT_EQ(static_cast<long long>(report.emptyReadTable.size()), answerLength);
    EXPECT_EQ(static_cast<long long>(
                  std::accumulate(report.emptyReadTable.begin(), report.emptyReadTable.end(), 0ull)),
              report.emptyReads);
    EXPECT_GE(report.readBytes, report.received * answerLength);
    EXPECT_LE(report.readBytes, requestsSent * answerLength);
}

// The requests that the simulator counted, from its closing statistics ("... after N requests, ...").
long long requestsSeenBy(Simulator& sim)
{
    const std::string stats = sim.stop();
    const std::string::size_type at = stats.rfind(" after ");
    if (at == std::string::npos)
        return -1;
    return std::stoll(stats.substr(at + 7));
}

// ---- Faults of the device -------------------------------------------------------------------------

struct DeviceFault
{
    const char* name;
    std::vector<std::string> simArgs;
    Dialogue dialogue; // the port is filled in
    bool hangsUp;      // the run ends early at the answer that met only errors
    long long minDropped;
    long long minReceived;
    long long maxReceived;
    // Each answer arrives whole at once: an answer slot reads a whole answer or nothing, so the bytes are
    // whole answers and every empty read waits for a first byte; received answers are the simulator's
    // answers in order, none skipped or read twice.
    bool wholeAnswers;
    bool countsFromZero; // the first answer read is the simulator's first
};

void PrintTo(const DeviceFault& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceFaultRun : public ::testing::TestWithParam<DeviceFault>
{
};

TEST_P(DeviceFaultRun, EndsInTimeWithCountersThatAddUpAndEachMessageOnce)
{
    const DeviceFault& c = GetParam();
    Simulator sim(c.simArgs);
    ASSERT_FALSE(sim.device().empty());
    Dialogue params = c.dialogue;
    params.insert(params.begin(), sim.device());
    ProgramRunOptions options;
    options.answerLines = params;
    const TimedRun timed = timedRun(options);
    expectCleanEnd(timed, true);
    const RunReport report = readRunReport(timed.run);
    const std::size_t errors = expectRunMessages(report, params, c.hangsUp);

    const long long sampleCount = std::stoll(params[1]);
    const long long length = std::stoll(params[3]);
    long long sent = sampleCount;
    if (c.hangsUp)
    {
        // "... run ended after N of M requests": N requests were sent, the rest were not.
        const auto ended = std::find_if(report.messages.begin(), report.messages.end(),
                                        [](const std::string& m) { return m.rfind(onlyErrors, 0) == 0; });
        ASSERT_NE(ended, report.messages.end());
        sent = std::stoll(ended->substr(onlyErrors.size()));
        EXPECT_EQ(*ended, onlyErrors + std::to_string(sent) + " of " + params[1] + " requests");
        EXPECT_LT(sent, sampleCount);
        EXPECT_GE(errors, 1u);
        EXPECT_TRUE(sim.waitForExit(2000));
    }
    else
        EXPECT_EQ(requestsSeenBy(sim), sampleCount);
    expectCountersAddUp(report, sent, length);
    EXPECT_GE(report.dropped, c.minDropped) << timed.run.log.substr(0, 4000);
    EXPECT_GE(report.received, c.minReceived);
    EXPECT_LE(report.received, c.maxReceived);

    if (c.wholeAnswers)
    {
        EXPECT_EQ(report.readBytes, report.received * length);
        EXPECT_EQ(static_cast<long long>(report.emptyReadTable[0]), report.emptyReads);
        // A slot that read nothing leaves the buffer (zeroed at the start) as it was; a slot that read an
        // answer shows its bytes 0 and 8: the simulator's request counter, one up from the answer before,
        // and 8.
        std::vector<unsigned> counters;
        unsigned first = 0;
        unsigned eighth = 0;
        for (std::size_t i = 0; i < report.firstBytes.size(); ++i)
        {
            if (report.firstBytes[i] == first && report.eighthBytes[i] == eighth)
                continue;
            first = report.firstBytes[i];
            eighth = report.eighthBytes[i];
            EXPECT_EQ(eighth, 8u) << "progress line " << i;
            counters.push_back(first);
        }
        EXPECT_EQ(static_cast<long long>(counters.size()), report.received);
        if (!counters.empty() && c.countsFromZero)
        {
            EXPECT_EQ(counters[0], 0u);
        }
        for (std::size_t k = 1; k < counters.size(); ++k)
            EXPECT_EQ(counters[k], (counters[k - 1] + 1) % 256) << "answer " << k;
    }
    std::printf(
        "%s: %.2f s, %lld sent, %lld received, %lld dropped, %lld bytes, %lld empty reads, %zu errors\n",
        c.name, timed.seconds, sent, report.received, report.dropped, report.readBytes, report.emptyReads,
        errors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFaultRun,
    ::testing::Values(
        // Unplugged after five answers: the reads fail, the run stops at the first answer that met only
        // errors and the reports still follow.
        DeviceFault{
            "HangUpMidRun", {"--hangup", "5"}, {"20", "D", "64", "0", "50"}, true, 1, 5, 5, true, true},
        // Bytes without pause, whether asked for or not: the discard at the start is bounded, and every
        // answer completes at once.
        DeviceFault{
            "FloodWithoutPause", {"--flood"}, {"20", "D", "64", "0", "64"}, false, 0, 20, 20, true, false},
        // Random bytes, about half of the answers cut short: a short answer is dropped when its budget
        // runs out, the next starts afresh.
        DeviceFault{"GarbageAndShortAnswers",
                    {"--garbage", "--seed", "1"},
                    {"20", "D", "64", "0", "20"},
                    false,
                    1,
                    1,
                    19,
                    false,
                    false},
        // The second half of every answer comes 100 ms after the first, long after the budget ran out.
        DeviceFault{"HalfAnswersWithALateRest",
                    {"--split", "32:100"},
                    {"10", "D", "64", "0", "10"},
                    false,
                    1,
                    0,
                    9,
                    false,
                    false},
        // Every answer comes 25 ms after its request, just after a budget of 10 empty reads ran out: the
        // first is dropped and the late answers are read whole in the slots of later requests.
        DeviceFault{"AnswerJustAfterItsBudget",
                    {"--delay", "25"},
                    {"10", "D", "64", "0", "10"},
                    false,
                    1,
                    1,
                    9,
                    true,
                    true}),
    [](const ::testing::TestParamInfo<DeviceFault>& info) { return std::string(info.param.name); });

// ---- Standard input closed at each prompt ---------------------------------------------------------

class InputClosedRun : public ::testing::TestWithParam<int>
{
};

TEST_P(InputClosedRun, RemainingPromptsTakeTheirDefaultsAndTheFinalWaitEndsAtOnce)
{
    const int answered = GetParam();
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    // The default port "COM3" is opened relative to the working directory: there it is the simulator.
    TempDir work;
    std::filesystem::create_symlink(sim.device(), work.path() + "/COM3");

    const Dialogue typed = {sim.device(), "4", "D", "64", "1", "40"};
    Dialogue taken = {"COM3", "1000", "D", "64", "0", "64"};
    ProgramRunOptions options;
    for (int k = 0; k < answered; ++k)
    {
        options.answerLines.push_back(typed[k]);
        taken[k] = typed[k];
    }
    options.closeInputAfterAnswers = true;
    options.workingDirectory = work.path();
    const TimedRun timed = timedRun(options);
    expectCleanEnd(timed, false);
    const RunReport report = readRunReport(timed.run);
    expectRunMessages(report, taken, false);
    expectCountersAddUp(report, std::stoll(taken[1]), 64);
    EXPECT_EQ(report.received, std::stoll(taken[1]));
    EXPECT_EQ(requestsSeenBy(sim), std::stoll(taken[1]));
    std::printf("%d answers: %.2f s, %lld received, %lld dropped\n", answered, timed.seconds, report.received,
                report.dropped);
}

// Closed before the first prompt, ..., before the sixth, and after all six (before the final ENTER).
INSTANTIATE_TEST_SUITE_P(AtEachPrompt, InputClosedRun, ::testing::Range(0, 7),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return "After" + std::to_string(info.param) + "Answers"; });

// ---- Binary garbage and endless lines at a prompt -------------------------------------------------

std::string bytesFrom(int first, int last)
{
    std::string bytes;
    for (int b = first; b <= last; ++b)
        if (b != '\n')
            bytes.push_back(static_cast<char>(b));
    return bytes;
}

struct BadInput
{
    const char* name;
    Dialogue lines;        // "$PORT" stands for the simulator's device
    Dialogue taken;        // the parameters the run takes; "$PORT" as above
    bool opens;            // the port opens and the run takes place
    long long received;    // with the simulator answering "D" with 64 bytes
    std::string portShown; // when the port does not open: the name in "Cannot open serial port: "
};

void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

class BadInputRun : public ::testing::TestWithParam<BadInput>
{
};

TEST_P(BadInputRun, IsTakenOrDefaultedWithoutHarm)
{
    const BadInput& c = GetParam();
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const auto fill = [&](Dialogue d)
    {
        for (std::string& s : d)
            if (s == "$PORT")
                s = sim.device();
        return d;
    };
    ProgramRunOptions options;
    options.answerLines = fill(c.lines);
    const Dialogue taken = fill(c.taken);
    const TimedRun timed = timedRun(options);
    // The rest of an over-long line was dropped, not left to end the final wait.
    expectCleanEnd(timed, true);
    const RunReport report = readRunReport(timed.run);
    if (c.opens)
    {
        expectRunMessages(report, taken, false);
        expectCountersAddUp(report, std::stoll(taken[1]), std::stoll(taken[3]));
        EXPECT_EQ(report.received, c.received);
    }
    else
    {
        // The name is shown whole and verbatim, up to its first NUL byte: nothing in it is a directive;
        // the system's reason follows.
        ASSERT_EQ(report.messages.size(), 3u);
        EXPECT_TRUE(report.messages[0] == "Cannot open serial port: " + c.portShown)
            << report.messages[0].substr(0, 300);
        EXPECT_EQ(report.messages[1].rfind("Reason: ", 0), 0u) << report.messages[1];
        EXPECT_EQ(report.messages[2], finished);
        EXPECT_EQ(timed.run.out, allPrompts);
    }
    std::printf("%s: %.2f s, log file %zu bytes\n", c.name, timed.seconds, timed.run.log.size());
}

const std::string million(1000000, 'A');
const std::string millionDigits(1000000, '7');
// Typed bytes show in the log and on the console unchanged, whatever they are.
const std::string garbage = bytesFrom(1, 255);               // every byte but NUL and the line end
const std::string garbageWithNul = "/x" + bytesFrom(0, 255); // cut at its NUL

INSTANTIATE_TEST_SUITE_P(
    AtAPrompt, BadInputRun,
    ::testing::Values(
        BadInput{"MillionCharacterPort", {million, "3", "D", "64", "0", "50"}, {}, false, 0, million},
        BadInput{"BinaryGarbagePort", {garbage, "3", "D", "64", "0", "50"}, {}, false, 0, garbage},
        BadInput{"BinaryGarbagePortWithNul", {garbageWithNul, "3", "D", "64", "0", "50"}, {}, false, 0, "/x"},
        // Its first 15 characters are too large a number: the default; the rest of the line is dropped,
        // so the later prompts read their own answers.
        BadInput{"MillionDigitSampleCount",
                 {"$PORT", millionDigits, "D", "64", "0", "50"},
                 {"$PORT", "1000", "D", "64", "0", "50"},
                 true,
                 1000,
                 ""},
        BadInput{"BinaryGarbageSampleCount",
                 {"$PORT", garbage, "D", "64", "0", "50"},
                 {"$PORT", "1000", "D", "64", "0", "50"},
                 true,
                 1000,
                 ""},
        BadInput{"MillionDigitBudget",
                 {"$PORT", "3", "D", "64", "0", millionDigits},
                 {"$PORT", "3", "D", "64", "0", "64"},
                 true,
                 3,
                 ""},
        // A command of a million bytes is taken whole and sent as far as the line takes it; nothing answers.
        BadInput{"MillionCharacterCommand",
                 {"$PORT", "3", million, "64", "0", "5"},
                 {"$PORT", "3", million, "64", "0", "5"},
                 true,
                 0,
                 ""},
        // Binary bytes as the command: it holds one "D", which the simulator answers.
        BadInput{"BinaryGarbageCommand",
                 {"$PORT", "3", garbage, "64", "0", "50"},
                 {"$PORT", "3", garbage, "64", "0", "50"},
                 true,
                 3,
                 ""},
        // A command that starts with NUL has no bytes: nothing is sent and nothing answers.
        BadInput{"CommandStartingWithNul",
                 {"$PORT", "3", bytesFrom(0, 255), "64", "0", "5"},
                 {"$PORT", "3", "", "64", "0", "5"},
                 true,
                 0,
                 ""}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

} // namespace
