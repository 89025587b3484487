// The real serialtest binary against the simulated control unit: what an operator sees on the console,
// what lands in the log file, and how the program ends.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// Takes the six answers in the order of the prompts, so that a test reads like the dialogue: port,
// sample count, command, answer length, delay after sending and timeout for each packet.
Dialogue answers(const std::string& port, const std::string& samples, const std::string& command,
                 const std::string& length, const std::string& delay, const std::string& budget)
{
    return {port, samples, command, length, delay, budget};
}

// Types the lines and leaves the other options at their defaults. Tests that need a working
// directory, files already in place or answers timed to the prompts fill in ProgramRunOptions
// themselves.
ProgramRun runWith(const std::vector<std::string>& lines)
{
    ProgramRunOptions options;
    options.answerLines = lines;
    return runProgram(options);
}
} // namespace

// Follows one run through each place that tells of it: the progress lines, the log, the console
// and the simulator's own counts. All of them must agree on 50 requests and 50 answers.
TEST(ProgramTest, NormalRunCountsEveryAnswerAndLogsEachMessageOnceInFileAndOnConsole)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWith(answers(sim.device(), "50", "D", "64", "0", "64"));
    expectCleanEnd(run);

    const RunReport report = readRunReport(run);
    EXPECT_TRUE(report.progressWellFormed) << run.out; // packets counted from 0
    // An ASSERT, because the loop below indexes both lists up to 49; the progress reader adds to
    // them in step, so one size covers both.
    ASSERT_EQ(report.firstBytes.size(), 50u) << run.out;
    for (unsigned i = 0; i < 50; ++i)
    {
        EXPECT_EQ(report.firstBytes[i], i); // the simulator's request counter
        EXPECT_EQ(report.eighthBytes[i], 8u);
    }
    // The last progress line ends in a carriage return, and a line feed moves the console past it.
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");

    const std::vector<std::string>& messages = report.messages;
    EXPECT_TRUE(report.tableWellFormed);
    // The table has one row for each byte position of a 64-byte answer.
    ASSERT_EQ(report.emptyReadTable.size(), 64u);
    // How often a read comes back empty depends on timing, so no number can be fixed; the sum
    // worked out from the table must be the one the report prints.
    const unsigned long emptySum =
        std::accumulate(report.emptyReadTable.begin(), report.emptyReadTable.end(), 0ul);

    ASSERT_GE(messages.size(), 2u);
    const std::vector<std::string> expectedHead = {
        "Open serial port: " + sim.device(), "runSerialTest clear serial buff read: 0", "Empty read result:"};
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3), expectedHead);
    // The whole block is compared in order, so an extra, missing or moved line fails. 50 answers
    // of 64 bytes make the 3200 read bytes.
    const std::vector<std::string> expectedTail = {"TEST PARAMS",
                                                   "\tport: " + sim.device(),
                                                   "\tsampleCount: 50",
                                                   "\tinterWriteDelay: 0",
                                                   "\treadByteTimeout: 64",
                                                   "\trealtimeLength: 64",
                                                   "\trealtimeCommand: D",
                                                   "TEST RESULT",
                                                   "\tdropped RT packet count: 0",
                                                   "\treceived RT packet count: 50",
                                                   "\tsum of empty read: " + std::to_string(emptySum),
                                                   "\tsum of read bytes: 3200"};
    // Three head messages, the table, twelve lines of parameters and results, then the rate and
    // the closing message: 18 in all. The offset of 4 below skips the head and the table.
    ASSERT_EQ(messages.size(), 3 + 1 + expectedTail.size() + 2);
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 4, messages.begin() + 4 + expectedTail.size()),
              expectedTail);
    // The rate depends on the machine's speed, so only its label is checked.
    EXPECT_EQ(messages[messages.size() - 2].rfind("\tpacketPerSec: ", 0), 0u);
    EXPECT_EQ(messages.back(), finishedMessage);

    // The console shows the same messages, each once; the dialogue reaches neither.
    EXPECT_EQ(logMessages(run.err), logMessages(run.log));
    // Each prompt ends in "]: ", so its absence shows that the dialogue stayed out of the log and,
    // below, out of standard error; the reports in turn stay out of standard output.
    EXPECT_EQ(run.log.find("]: "), std::string::npos);
    EXPECT_EQ(run.err.find("]: "), std::string::npos);
    EXPECT_EQ(run.out.find("TEST"), std::string::npos);

    // The simulator counts on its side of the line, which shows lost or surplus bytes that the
    // program's own report could not reveal.
    const std::string simReport = sim.stop();
    EXPECT_NE(simReport.find("after 50 requests, 50 answers sent, 0 stray bytes"), std::string::npos)
        << simReport;
}

// One exchange takes about 34 ms on this line (650 bits at 19200 baud), so a timeout of 200 ms
// leaves room for all 30 answers to arrive and none to be dropped.
TEST(ProgramTest, PacedLineGivesNoMoreThanItsWireRate)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWith(answers(sim.device(), "30", "D", "64", "0", "200"));
    expectCleanEnd(run);
    const RunReport report = readRunReport(run);
    EXPECT_EQ(report.received, 30);
    // Stays at -1 when the log has no rate line, which then fails the lower bound below. The 15
    // characters skipped are the tab, "packetPerSec" and the colon with its space; stod stops
    // before the unit.
    double rate = -1;
    for (const std::string& m : report.messages)
        if (m.rfind("\tpacketPerSec: ", 0) == 0)
            rate = std::stod(m.substr(15));
    // 1 + 64 bytes of 10 bits each at 19200 baud: at most 29.5 answers per second.
    EXPECT_LE(rate, 29.6);
    EXPECT_GT(rate, 5.0);
}

// Runs at the edges of the parameters; the simulator answers 64 bytes unless told otherwise.
struct EdgeCase : NamedCase
{
    // Passed to the simulator's command line; it has to answer with the length the dialogue asks
    // for where the case depends on whole answers.
    std::vector<std::string> simArgs;
    Dialogue dialogue; // without the port: the simulator's device goes first
    long long dropped;
    long long received;
    // Counts the bytes of dropped answers too: NoBudget reads 3 bytes although it receives no
    // answer in time.
    long long readBytes;
    long long emptyReads; // -1: not fixed by the case
    // One row for each byte of the answer length asked for, whatever the number of requests, so a
    // run without requests still has 64.
    std::size_t tableRows;
    // One progress line for each request, dropped or not.
    std::size_t progressCount;
    std::string rate; // "" : not fixed by the case
};

using EdgeRunTest = ::testing::TestWithParam<EdgeCase>;

// Runs one case through the full dialogue and checks the end, the counters, the table and the
// progress lines, leaving out the values a case marks as not fixed.
TEST_P(EdgeRunTest, ReportsTheEdge)
{
    const EdgeCase& c = GetParam();
    Simulator sim(c.simArgs);
    ASSERT_FALSE(sim.device().empty());
    Dialogue lines = c.dialogue;
    lines.insert(lines.begin(), sim.device());
    const ProgramRun run = runWith(lines);
    expectCleanEnd(run);
    const RunReport report = readRunReport(run);
    EXPECT_EQ(report.dropped, c.dropped) << run.log;
    EXPECT_EQ(report.received, c.received);
    EXPECT_EQ(report.readBytes, c.readBytes);
    const std::vector<std::string>& messages = report.messages;
    if (c.emptyReads >= 0)
    {
        // Checked only where the case can know it; the count otherwise varies with how fast the
        // bytes arrive.
        EXPECT_EQ(report.emptyReads, c.emptyReads);
    }
    if (!c.rate.empty())
    {
        EXPECT_NE(std::find(messages.begin(), messages.end(), "\tpacketPerSec: " + c.rate + " Hz"),
                  messages.end());
    }
    EXPECT_TRUE(report.tableWellFormed);
    EXPECT_EQ(report.emptyReadTable.size(), c.tableRows);
    EXPECT_TRUE(report.progressWellFormed) << run.out;
    EXPECT_EQ(report.firstBytes.size(), c.progressCount);
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(messages.back(), finishedMessage);
}

// The numbers after the dialogue are dropped, received, readBytes, emptyReads, tableRows and
// progressCount. In NoBudget the delay of 100 ms lets the single byte arrive before the one read
// each request gets, so 3 requests give 3 bytes and no empty read, yet all 3 count as dropped.
INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeRunTest,
    ::testing::Values(
        // No request: the line feed, a table of zeros and both reports, with a rate of 0.0, never nan.
        EdgeCase{"NoRequests", {}, {"0", "D", "64", "0", "64"}, 0, 0, 0, 0, 64, 0, "0.0"},
        // Answers of no bytes: nothing is read and every answer counts; the table is empty text.
        EdgeCase{"NoAnswerBytes", {}, {"5", "D", "0", "0", "64"}, 0, 5, 0, 0, 0, 5, ""},
        // No budget: one read per answer, and the answer is dropped even when that read completed it.
        EdgeCase{"NoBudget", {"--length", "1"}, {"3", "D", "1", "100", "0"}, 3, 0, 3, 0, 1, 3, ""},
        // The largest accepted answer length is served in full.
        EdgeCase{"LargestAnswer",
                 {"--length", "65536"},
                 {"1", "D", "65536", "0", "100000"},
                 0,
                 1,
                 65536,
                 -1,
                 65536,
                 1,
                 ""}),
    CaseName());

// The simulator still sends its usual 64 bytes here, while the program is told to expect none.
TEST(ProgramTest, ZeroLengthAnswersShowZeroBytesInTheProgressLine)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWith(answers(sim.device(), "2", "D", "0", "0", "64"));
    expectCleanEnd(run);
    const RunReport report = readRunReport(run);
    EXPECT_TRUE(report.progressWellFormed) << run.out;
    ASSERT_EQ(report.firstBytes.size(), 2u);
    // The second line is the telling one: in a normal run its first byte would be 1, the request
    // counter, and its eighth 8. On the first line the first byte is 0 either way.
    EXPECT_EQ(report.firstBytes[1], 0u);
    EXPECT_EQ(report.eighthBytes[1], 0u);
    const std::vector<std::string>& messages = report.messages;
    const auto table = std::find(messages.begin(), messages.end(), "Empty read result:");
    ASSERT_NE(table, messages.end());
    ASSERT_NE(table + 1, messages.end());
    // The title is still followed by its table message, which is just empty; the message count of
    // the log does not change with the length.
    EXPECT_EQ(*(table + 1), "");
}

// The port name is full of printf conversions, so it would come out changed, or worse, if it were
// ever used as a format string on its way to the log.
TEST(ProgramTest, PortThatCannotBeOpenedIsNamedVerbatimAndNoReportsFollow)
{
    const std::string port = "/nonexistent/%s%d%n%%x";
    const ProgramRun run = runWith(answers(port, "5", "D", "64", "0", "64"));
    expectCleanEnd(run);
    const std::vector<std::string> messages = readRunReport(run).messages;
    // The failure, its reason and the closing message, with no table and no reports between them.
    ASSERT_EQ(messages.size(), 3u) << run.err;
    EXPECT_EQ(messages[0], cannotOpenPrefix + port);
    // The reason, then the ports this machine has (or that it has none) and where to see them.
    const bool somePorts =
        messages[1].rfind("Reason: No such file or directory; serial ports present: /dev/", 0) == 0 &&
        messages[1].find("; serialtest --list shows the adapter behind each") != std::string::npos;
    const bool noPort = messages[1] ==
                        "Reason: No such file or directory; no serial port is present; plug the "
                        "adapter in, then serialtest --list shows it";
    EXPECT_TRUE(somePorts || noPort) << messages[1];
    EXPECT_EQ(messages[2], finishedMessage);
    EXPECT_EQ(logMessages(run.err), logMessages(run.log));
    // Nothing follows the prompts: no progress line and no line feed, as the run never began.
    EXPECT_EQ(run.out, allPrompts);
}

// Tries the first length above the limit and the largest 32-bit number. The length is refused
// after the port has opened, so the opening message comes first, and the run still closes in the
// normal way.
TEST(ProgramTest, TooLargeAnswerLengthEndsTheRunWithAMessage)
{
    for (const std::string length : {"65537", "4294967295"})
    {
        Simulator sim({});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run = runWith(answers(sim.device(), "5", "D", length, "0", "64"));
        expectCleanEnd(run);
        EXPECT_EQ(readRunReport(run).messages,
                  (std::vector<std::string>{
                      "Open serial port: " + sim.device(),
                      "RT bytes too large: " + length + ", the largest accepted is 65536", finishedMessage}));
        // No request was sent.
        EXPECT_NE(sim.stop().find("after 0 requests"), std::string::npos);
    }
}

// Dialogue cases end to end: what the parameter report shows for what was typed.
struct DialogueCase : NamedCase
{
    std::vector<std::string> lines; // "$PORT" stands for the simulator's device
    // True ends the input after the last line instead of waiting for the final prompt and sending
    // ENTER.
    bool closeInput;
    // This is the order of the report, not of the dialogue, where the answers go count, command,
    // length, delay, timeout.
    std::vector<std::string> params; // sampleCount, interWriteDelay, readByteTimeout, realtimeLength, command
};

using DialogueRunTest = ::testing::TestWithParam<DialogueCase>;

// Checks the effect of the typed text through the parameter report, so what counts is the value
// the run used, not how the text was parsed.
TEST_P(DialogueRunTest, ParameterReportShowsWhatWasTaken)
{
    const DialogueCase& c = GetParam();
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.answerLines = withPort(c.lines, sim.device());
    options.closeInputAfterAnswers = c.closeInput;
    const ProgramRun run = runProgram(options);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    // With input closed the final wait ends at once; otherwise it waits for its ENTER.
    EXPECT_EQ(run.waitedForEnter, !c.closeInput);
    EXPECT_EQ(run.out.rfind(allPrompts, 0), 0u) << run.out;

    const std::vector<std::string> messages = readRunReport(run).messages;
    const auto report = std::find(messages.begin(), messages.end(), "TEST PARAMS");
    ASSERT_NE(report, messages.end()) << run.log;
    // The title and six parameter lines must be there before the range below is built from them.
    ASSERT_GE(messages.end() - report, 7);
    EXPECT_EQ(
        std::vector<std::string>(report + 1, report + 7),
        (std::vector<std::string>{"\tport: " + sim.device(), "\tsampleCount: " + c.params[0],
                                  "\tinterWriteDelay: " + c.params[1], "\treadByteTimeout: " + c.params[2],
                                  "\trealtimeLength: " + c.params[3], "\trealtimeCommand: " + c.params[4]}));
}

// In the over-long case the first 15 characters are all zeros, so the delay is 0 and not 7, and
// the 25 still reaches the timeout prompt. 4294967296 is one past the largest 32-bit value and
// would wrap to 0, which the expected 64 tells apart. After "2" the closed input leaves four
// prompts without an answer, and each takes its default.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, DialogueRunTest,
    ::testing::Values(DialogueCase{"LettersAfterDigitsTakeTheDefault",
                                   {"$PORT", "3", "", "12x", "", ""},
                                   false,
                                   {"3", "0", "64", "64", "D"}},
                      DialogueCase{"FifteenCharactersAreReadWhole",
                                   {"$PORT", "000000000000003", "", "", "", "25"},
                                   false,
                                   {"3", "0", "25", "64", "D"}},
                      // Only the first 15 characters count; the rest of the line must not feed the later
                      // prompts or the final wait.
                      DialogueCase{"OverLongLineIsCutAndTheRestDropped",
                                   {"$PORT", "2", "", "", "00000000000000000000007", "25"},
                                   false,
                                   {"2", "0", "25", "64", "D"}},
                      DialogueCase{"NumbersBeyond32BitsTakeTheDefault",
                                   {"$PORT", "2", "", "4294967296", "-1", "4294967296"},
                                   false,
                                   {"2", "0", "64", "64", "D"}},
                      // The report shows the unsigned value, not its negative reading as a signed number.
                      DialogueCase{"LargestNumberIsReportedUnsigned",
                                   {"$PORT", "2", "", "", "", "4294967295"},
                                   false,
                                   {"2", "0", "4294967295", "64", "D"}},
                      DialogueCase{"InputClosedMidDialogueGivesDefaults",
                                   {"$PORT", "2"},
                                   true,
                                   {"2", "0", "64", "64", "D"}}),
    CaseName());

TEST(ProgramTest, EmptyAnswersGiveTheDefaults)
{
    // The default port "COM3" is opened relative to the working directory: there it is the simulator.
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    TempDir work;
    // The link is put in the run's working directory, not beside the executable, because that is
    // where a relative device name is looked up.
    std::filesystem::create_symlink(sim.device(), work.path() + "/COM3");
    ProgramRunOptions options;
    // One empty line for each of the six prompts.
    options.answerLines = {"", "", "", "", "", ""};
    options.workingDirectory = work.path();
    const ProgramRun run = runProgram(options);
    expectCleanEnd(run);
    const RunReport report = readRunReport(run);
    const std::vector<std::string>& messages = report.messages;
    const auto params = std::find(messages.begin(), messages.end(), "TEST PARAMS");
    ASSERT_NE(params, messages.end()) << run.log;
    EXPECT_EQ(
        std::vector<std::string>(params + 1, params + 7),
        (std::vector<std::string>{"\tport: COM3", "\tsampleCount: 1000", "\tinterWriteDelay: 0",
                                  "\treadByteTimeout: 64", "\trealtimeLength: 64", "\trealtimeCommand: D"}));
    // The default sample count is really run, not just reported.
    EXPECT_EQ(report.received, 1000);
}

// Each answer is held back until its prompt is in the output file. A prompt left in the program's
// buffer would never show up there: the wait would run out, the remaining answers would not be
// sent, and the run could not report its one answer.
TEST(ProgramTest, EachPromptIsVisibleBeforeItsAnswerIsAwaitedThroughAPipe)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.answerLines = answers(sim.device(), "1", "D", "64", "0", "64");
    options.interactive = true;
    // Bounds each wait for a prompt, so a failure shows after 5 seconds.
    options.timeoutMs = 5000;
    const ProgramRun run = runProgram(options);
    expectCleanEnd(run);
    EXPECT_EQ(readRunReport(run).received, 1);
}

namespace
{
// Gives the name without its extension, because a counter goes between the time and ".txt". Local
// time is used, as in the program's own log names.
std::string logNameAt(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "serialtest-%Y.%m.%d-%H.%M.%S", &local);
    return name;
}
} // namespace

// The port cannot be opened, which keeps the run short; the log is made all the same.
TEST(ProgramTest, LogFileLiesBesideTheExecutableWithItsDateAndTime)
{
    const std::time_t before = std::time(nullptr);
    const ProgramRun run = runWith(answers("/nonexistent", "", "", "", "", ""));
    const std::time_t after = std::time(nullptr);
    expectCleanEnd(run);
    bool named = false;
    // The program picks its name at some second between the two readings of the clock, so each
    // second in that span is tried.
    for (std::time_t t = before; t <= after; ++t)
        named = named || run.logFiles[0] == logNameAt(t) + ".txt";
    EXPECT_TRUE(named) << run.logFiles[0];
    EXPECT_NE(run.log.find("Logger::initLog() Finished! - " + run.programDir + "/" + run.logFiles[0]),
              std::string::npos);
}

TEST(ProgramTest, TakenLogNameGetsACounter)
{
    // Every name the run could take in the next seconds exists already.
    ProgramRunOptions options;
    options.answerLines = answers("/nonexistent", "", "", "", "", "");
    const std::time_t now = std::time(nullptr);
    // Eleven names, from now to ten seconds ahead, so the test holds as long as the program names
    // its log within that time.
    for (std::time_t t = now; t <= now + 10; ++t)
        options.existingFiles.push_back(logNameAt(t) + ".txt");
    const ProgramRun run = runProgram(options);
    expectCleanEnd(run);
    bool counted = false;
    // The first counter is 0. The files put there beforehand are not in logFiles, so its first
    // entry is the one this run made.
    for (std::time_t t = now; t <= now + 10; ++t)
        counted = counted || run.logFiles[0] == logNameAt(t) + "-0.txt";
    EXPECT_TRUE(counted) << run.logFiles[0];
}

// Neither argv[0], which has no folder, nor the working directory, which is the output folder,
// points to the executable here, so the program has to find its own place in another way.
TEST(ProgramTest, StartedByBareNameLogsBesideItsOwnExecutable)
{
    ProgramRunOptions options;
    options.answerLines = answers("/nonexistent", "", "", "", "", "");
    options.bareName = true;
    const ProgramRun run = runProgram(options);
    expectCleanEnd(run);
    // The full path in the log's start line shows the folder the program settled on; the rest of
    // the name is left open, as it holds the time.
    EXPECT_NE(run.log.find("Logger::initLog() Finished! - " + run.programDir + "/serialtest-"),
              std::string::npos)
        << run.err;
}

// Why the link is slow, in the dialogue: behind a modelled FTDI one line after the result report (the
// same in the log), and the section with the figures in the log file only; the plain simulator adds
// nothing, so its console and log stay as they were.
TEST(ProgramTest, DialogueNamesTheCauseOfASlowLinkInOneLineOnlyWhereItFindsOne)
{
    for (const bool adapter : {true, false})
    {
        SCOPED_TRACE(adapter ? "ftdi" : "plain");
        Simulator sim(adapter ? std::vector<std::string>{"--baud", "19200", "--adapter", "ftdi"}
                              : std::vector<std::string>{"--baud", "19200"});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run = runWith(answers(sim.device(), "60", "D", "64", "0", "64"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (!adapter)
            expectCleanEnd(run);
        const std::vector<std::string> console = logMessages(run.err);
        const std::vector<std::string> file = logMessages(run.log);
        const auto named = [](const std::vector<std::string>& messages)
        {
            return std::count_if(messages.begin(), messages.end(), [](const std::string& m)
                                 { return m.rfind("Why the link is slow: ", 0) == 0; });
        };
        EXPECT_EQ(named(console), adapter ? 1 : 0) << run.err;
        EXPECT_EQ(named(file), adapter ? 1 : 0) << run.log;
        EXPECT_EQ(run.err.find("WHY THE LINK IS SLOW"), std::string::npos) << run.err;
        EXPECT_EQ(run.log.find("WHY THE LINK IS SLOW") != std::string::npos, adapter) << run.log;
        if (!adapter)
        {
            EXPECT_EQ(console, file);
            continue;
        }
        // Right after the result report's last field, on the console and in the file alike.
        ASSERT_GE(console.size(), 3u);
        EXPECT_EQ(console[console.size() - 3].rfind("\tpacketPerSec: ", 0), 0u) << run.err;
        const std::string& line = console[console.size() - 2];
        EXPECT_NE(line.find("(adapter-latency-timer); fix: set the latency timer to 1 ms: echo 1 | sudo tee "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("answers/s once fixed"), std::string::npos) << line;
        EXPECT_EQ(console.back(), finishedMessage);
        EXPECT_NE(std::find(file.begin(), file.end(), line), file.end());
        EXPECT_EQ(file.back(), finishedMessage);
    }
}
