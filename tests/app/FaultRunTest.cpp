// The real serialtest binary under faults: a device that hangs up, drops answers, floods, sends junk or
// garbage, half or late answers; an operator who closes the input or types binary garbage or endless lines.
// Whatever happens, the program ends in bounded time with exit code 0, its counters add up, and every
// message it logged is in the log file once and on the console once. New end-to-end fault cases belong
// here, as rows of the table whose shape they share.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Generous for a loaded machine and the sanitizer build; a healthy run of these takes well under a second.
const double boundSeconds = 20.0;

// Each wait of the run is bounded well below the test's own time limit, so a hang fails the test.
ProgramRun boundedRun(ProgramRunOptions options)
{
    options.timeoutMs = 15000;
    return runProgram(options);
}

// ---- Faults of the device -------------------------------------------------------------------------

struct Range
{
    long long min = 0;
    long long max = LLONG_MAX;
};

// A run against the simulator with a fault of the device. Every case ends cleanly in bounded time, with
// its messages in order and counters that add up; what the fault fixes beyond that, a case sets with the
// calls below.
struct DeviceFault : NamedCase
{
    DeviceFault(const char* name, std::vector<std::string> simArgs, Dialogue dialogue)
        : NamedCase{name}, simArgs(std::move(simArgs)), dialogue(std::move(dialogue))
    {
    }

    std::vector<std::string> simArgs;
    Dialogue dialogue; // without the port: the simulator's device goes first
    // The run ends early at the answer that met only errors (the device hung up).
    bool hangsUp = false;
    Range dropped;
    Range received;
    std::optional<long long> readBytes;
    // Each answer arrives whole at once: an answer slot reads a whole answer or nothing, so the bytes are
    // whole answers and every empty read waits for a first byte; received answers are the simulator's
    // answers in order, none skipped or read twice.
    bool wholeAnswers = false;
    bool countsFromZero = false; // the first answer read is the simulator's first
    // Bytes 0 and 8 shown per request, where the fault fixes them.
    std::vector<unsigned> secl;
    std::vector<unsigned> tps;
    std::optional<long long> cleared; // the count that the discard at the start reported
    // Requests that went out with bytes of an earlier answer waiting: the dialogue counts them without
    // reading them, and says so in one line only when there were any.
    Range outOfStep{0, 0};
    double maxSeconds = boundSeconds;

    DeviceFault& endsAtHangUp()
    {
        hangsUp = true;
        return *this;
    }
    DeviceFault& drops(long long min, long long max = LLONG_MAX)
    {
        dropped = {min, max};
        return *this;
    }
    DeviceFault& receives(long long min, long long max)
    {
        received = {min, max};
        return *this;
    }
    DeviceFault& reads(long long bytes)
    {
        readBytes = bytes;
        return *this;
    }
    DeviceFault& inWholeAnswers(bool fromZero)
    {
        wholeAnswers = true;
        countsFromZero = fromZero;
        return *this;
    }
    DeviceFault& shows(std::vector<unsigned> firstBytes, std::vector<unsigned> eighthBytes)
    {
        secl = std::move(firstBytes);
        tps = std::move(eighthBytes);
        return *this;
    }
    DeviceFault& clears(long long count)
    {
        cleared = count;
        return *this;
    }
    DeviceFault& outOfStepBy(long long min, long long max)
    {
        outOfStep = {min, max};
        return *this;
    }
    DeviceFault& within(double seconds)
    {
        maxSeconds = seconds;
        return *this;
    }
};

// "... run ended after N of M requests": N requests were sent, the rest were not.
void expectEndedEarly(const RunReport& report, const Dialogue& params, long long& sent)
{
    const auto ended = std::find_if(report.messages.begin(), report.messages.end(),
                                    [](const std::string& m) { return m.rfind(onlyErrorsPrefix, 0) == 0; });
    ASSERT_NE(ended, report.messages.end());
    sent = std::stoll(ended->substr(onlyErrorsPrefix.size()));
    EXPECT_EQ(*ended, onlyErrorsPrefix + std::to_string(sent) + " of " + params[1] + " requests");
    EXPECT_LT(sent, std::stoll(params[1]));
}

// Bytes 0 and 8 of every progress line, as the case fixes them.
void expectProgress(const RunReport& report, const DeviceFault& c)
{
    ASSERT_EQ(report.firstBytes.size(), c.secl.size());
    for (std::size_t i = 0; i < c.secl.size(); ++i)
    {
        EXPECT_EQ(report.firstBytes[i], c.secl[i]) << "request " << i;
        EXPECT_EQ(report.eighthBytes[i], c.tps[i]) << "request " << i;
    }
}

void expectWholeAnswers(const RunReport& report, long long length, bool countsFromZero)
{
    EXPECT_EQ(report.readBytes, report.received * length);
    EXPECT_EQ(static_cast<long long>(report.emptyReadTable[0]), report.emptyReads);
    // A slot that read nothing leaves the buffer (zeroed at the start) as it was; a slot that read an
    // answer shows its bytes 0 and 8: the simulator's request counter, one up from the answer before, and 8.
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
    if (!counters.empty() && countsFromZero)
    {
        EXPECT_EQ(counters[0], 0u);
    }
    for (std::size_t k = 1; k < counters.size(); ++k)
        EXPECT_EQ(counters[k], (counters[k - 1] + 1) % 256) << "answer " << k;
}

using DeviceFaultRun = ::testing::TestWithParam<DeviceFault>;

TEST_P(DeviceFaultRun, EndsInTimeWithCountersThatAddUpAndEachMessageOnce)
{
    const DeviceFault& c = GetParam();
    Simulator sim(c.simArgs);
    ASSERT_FALSE(sim.device().empty());
    Dialogue params = c.dialogue;
    params.insert(params.begin(), sim.device());
    ProgramRunOptions options;
    options.answerLines = params;
    const ProgramRun run = boundedRun(options);
    expectCleanEnd(run, true, c.maxSeconds);
    const RunReport report = readRunReport(run);
    const std::size_t errors = expectRunMessages(report, params, c.hangsUp);

    const long long length = std::stoll(params[3]);
    long long sent = std::stoll(params[1]);
    if (c.hangsUp)
    {
        ASSERT_NO_FATAL_FAILURE(expectEndedEarly(report, params, sent));
        EXPECT_GE(errors, 1u);
        // The device went away while an answer was awaited: its errors and the next answer's add up to at
        // most one budget before the run ends.
        EXPECT_LE(errors, std::stoull(params[5]));
        EXPECT_TRUE(sim.waitForExit(2000));
    }
    else
        EXPECT_EQ(requestsSeenBy(sim), sent);
    expectCountersAddUp(report, sent, length);
    EXPECT_GE(report.dropped, c.dropped.min) << run.log.substr(0, 4000);
    EXPECT_LE(report.dropped, c.dropped.max) << run.log.substr(0, 4000);
    EXPECT_GE(report.received, c.received.min);
    EXPECT_LE(report.received, c.received.max);
    if (c.readBytes)
    {
        EXPECT_EQ(report.readBytes, *c.readBytes);
    }
    if (c.cleared)
    {
        EXPECT_EQ(report.cleared, c.cleared);
    }
    if (!c.secl.empty())
    {
        EXPECT_NO_FATAL_FAILURE(expectProgress(report, c)) << run.out;
    }
    if (c.wholeAnswers)
        expectWholeAnswers(report, length, c.countsFromZero);
    EXPECT_GE(report.outOfStep, c.outOfStep.min);
    EXPECT_LE(report.outOfStep, c.outOfStep.max);
    std::printf(
        "%s: %.2f s, %lld sent, %lld received, %lld dropped, %lld bytes, %lld empty reads, %zu errors, "
        "%lld out of step\n",
        c.name, run.seconds, sent, report.received, report.dropped, report.readBytes, report.emptyReads,
        errors, report.outOfStep);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceFaultRun,
    ::testing::Values(
        // Unplugged after five answers: the reads fail, the run stops at the first answer that met only
        // errors and the reports still follow.
        DeviceFault("HangUpMidRun", {"--hangup", "5"}, {"20", "D", "64", "0", "50"})
            .endsAtHangUp()
            .drops(1)
            .receives(5, 5)
            .inWholeAnswers(true),
        // The same with a budget of 200 empty reads and 50 requests: still over after one answer's budget
        // of errors, well within seconds.
        DeviceFault("HangUpWithALargeBudget", {"--hangup", "5"}, {"50", "D", "64", "0", "200"})
            .endsAtHangUp()
            .drops(1)
            .receives(5, 5)
            .reads(5 * 64)
            .within(10),
        // Bytes without pause, whether asked for or not: the discard at the start is bounded, every answer
        // completes at once, and every request goes out with bytes waiting.
        DeviceFault("FloodWithoutPause", {"--flood"}, {"20", "D", "64", "0", "64"})
            .receives(20, 20)
            .inWholeAnswers(false)
            .outOfStepBy(20, 20),
        // Random bytes, about half of the answers cut short: a short answer is dropped when its budget
        // runs out, the next starts afresh.
        DeviceFault("GarbageAndShortAnswers", {"--garbage", "--seed", "1"}, {"20", "D", "64", "0", "20"})
            .drops(1)
            .receives(1, 19),
        // The second half of every answer comes 100 ms after the first, long after the budget ran out.
        DeviceFault("HalfAnswersWithALateRest", {"--split", "32:100"}, {"10", "D", "64", "0", "10"})
            .drops(1)
            .receives(0, 9)
            .outOfStepBy(0, 10),
        // Every answer comes 25 ms after its request, just after a budget of 10 empty reads ran out: the
        // first is dropped and the late answers are read whole in the slots of later requests.
        DeviceFault("AnswerJustAfterItsBudget", {"--delay", "25"}, {"10", "D", "64", "0", "10"})
            .drops(1)
            .receives(1, 9)
            .inWholeAnswers(true)
            .outOfStepBy(0, 10),
        // Every third answer never comes: the buffer keeps the answer before, nothing is realigned.
        DeviceFault("DroppedAnswers", {"--drop", "3"}, {"9", "D", "64", "0", "20"})
            .drops(3, 3)
            .receives(6, 6)
            .reads(6 * 64)
            .shows({0, 1, 1, 3, 4, 4, 6, 7, 7}, {8, 8, 8, 8, 8, 8, 8, 8, 8})
            .clears(0),
        // The second half of each answer comes late: it is read as the start of the next answer.
        DeviceFault("LateHalfShiftsTheNextAnswer", {"--split", "32"}, {"4", "D", "64", "0", "20"})
            .drops(1, 1)
            .receives(3, 3)
            .reads(32 + 3 * 64)
            .shows({0, 32, 32, 32}, {8, 40, 40, 40})
            .clears(0),
        // Bytes already waiting before the first request are discarded at the start and counted.
        DeviceFault("JunkBeforeTheFirstRequest", {"--junk", "20"}, {"3", "D", "64", "0", "64"})
            .drops(0, 0)
            .receives(3, 3)
            .reads(3 * 64)
            .shows({0, 1, 2}, {8, 8, 8})
            .clears(20),
        // More than the discard takes (64 reads of 8): the rest shifts the answers by 88 bytes, and every
        // request goes out with bytes waiting.
        DeviceFault("JunkBeyondTheDiscard", {"--junk", "600"}, {"3", "D", "64", "0", "64"})
            .drops(0, 0)
            .receives(3, 3)
            .reads(3 * 64)
            .shows({0xEE, 0xEE, 40}, {0xEE, 0xEE, 48})
            .clears(-1)
            .outOfStepBy(3, 3),
        // A command of several bytes is sent whole and answered once.
        DeviceFault("LongerCommand", {"--command", "RT%s", "--length", "10"}, {"2", "RT%s", "10", "0", "64"})
            .drops(0, 0)
            .receives(2, 2)
            .reads(20)
            .shows({0, 1}, {8, 8})
            .clears(0),
        // The line is paced at 19200 baud: answers still complete.
        DeviceFault("PacedAt19200Baud", {"--baud", "19200"}, {"5", "D", "64", "0", "64"})
            .drops(0, 0)
            .receives(5, 5)
            .reads(5 * 64)
            .shows({0, 1, 2, 3, 4}, {8, 8, 8, 8, 8})
            .clears(0)),
    CaseName());

// ---- Standard input closed at each prompt ---------------------------------------------------------

using InputClosedRun = ::testing::TestWithParam<int>;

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
    const ProgramRun run = boundedRun(options);
    expectCleanEnd(run, false, boundSeconds);
    const RunReport report = readRunReport(run);
    expectRunMessages(report, taken, false);
    expectCountersAddUp(report, std::stoll(taken[1]), 64);
    EXPECT_EQ(report.received, std::stoll(taken[1]));
    EXPECT_EQ(requestsSeenBy(sim), std::stoll(taken[1]));
    std::printf("%d answers: %.2f s, %lld received, %lld dropped\n", answered, run.seconds, report.received,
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

struct BadInput : NamedCase
{
    Dialogue lines;        // "$PORT" stands for the simulator's device
    Dialogue taken;        // the parameters the run takes; "$PORT" as above
    bool opens;            // the port opens and the run takes place
    long long received;    // with the simulator answering "D" with 64 bytes
    std::string portShown; // when the port does not open: the name in "Cannot open serial port: "
};

using BadInputRun = ::testing::TestWithParam<BadInput>;

TEST_P(BadInputRun, IsTakenOrDefaultedWithoutHarm)
{
    const BadInput& c = GetParam();
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.answerLines = withPort(c.lines, sim.device());
    const Dialogue taken = withPort(c.taken, sim.device());
    const ProgramRun run = boundedRun(options);
    // The rest of an over-long line was dropped, not left to end the final wait.
    expectCleanEnd(run, true, boundSeconds);
    const RunReport report = readRunReport(run);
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
        EXPECT_TRUE(report.messages[0] == cannotOpenPrefix + c.portShown)
            << report.messages[0].substr(0, 300);
        EXPECT_EQ(report.messages[1].rfind("Reason: ", 0), 0u) << report.messages[1];
        EXPECT_EQ(report.messages[2], finishedMessage);
        EXPECT_EQ(run.out, allPrompts);
    }
    std::printf("%s: %.2f s, log file %zu bytes\n", c.name, run.seconds, run.log.size());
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
    CaseName());

} // namespace
