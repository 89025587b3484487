// The real serialtest binary driven by options, as scripts and test rigs drive it: each option and its
// default, usage errors, exit statuses, Ctrl-C, the JSON result read back against the log, the chart,
// and the port list.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
ProgramRun runWithArguments(std::vector<std::string> arguments,
                            std::vector<ProgramRunOptions::Signal> signals = {})
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.signals = std::move(signals);
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 20000;
    return runProgram(options);
}

std::vector<std::string> messagesFrom(const RunReport& report, const std::string& first)
{
    const auto at = std::find(report.messages.begin(), report.messages.end(), first);
    return std::vector<std::string>(at, report.messages.end());
}

// The number after "prefix" in the first message that starts with it, as text.
std::string valueOf(const RunReport& report, const std::string& prefix)
{
    for (const std::string& m : report.messages)
        if (m.rfind(prefix, 0) == 0)
            return m.substr(prefix.size());
    return "<missing>";
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The answer times as the log holds them: rows "microseconds;count" rising, the counts adding up to the
// answers received; "<bad>" otherwise.
std::string histogramCount(const RunReport& report)
{
    const auto title =
        std::find(report.messages.begin(), report.messages.end(), "Answer time histogram (us;count):");
    if (title == report.messages.end() || title + 1 == report.messages.end())
        return "<missing>";
    std::istringstream rows(*(title + 1));
    unsigned long long total = 0, previous = 0, us = 0, count = 0;
    char semicolon = 0;
    for (bool first = true; rows >> us >> semicolon >> count; first = false)
    {
        if (semicolon != ';' || count == 0 || (!first && us <= previous))
            return "<bad>";
        total += count;
        previous = us;
    }
    return std::to_string(total);
}
} // namespace

// Each option sets its value (the parameter report shows what the run took); no prompt, no final wait,
// progress lines on standard output, the answer-time report after the result report, exit status 0.
TEST(ScriptedRunTest, OptionsGiveTheValuesAndTheRunNeedsNoAnswers)
{
    Simulator sim({"--command", "RT", "--length", "16", "--drop", "4"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments(
        {"--port", sim.device(), "-n", "8", "--command=RT", "-l", "16", "-w", "1", "-b", "40"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_FALSE(run.waitedForEnter);
    const RunReport report = readRunReport(run);
    // The answer dropped at request 3 never comes: one budget of silence before request 4 (none after the
    // last request, whose answer is dropped too).
    EXPECT_EQ(messagesFrom(report, "TEST PARAMS"),
              (std::vector<std::string>{"TEST PARAMS",
                                        "\tport: " + sim.device(),
                                        "\tsampleCount: 8",
                                        "\tinterWriteDelay: 1",
                                        "\treadByteTimeout: 40",
                                        "\trealtimeLength: 16",
                                        "\trealtimeCommand: RT",
                                        "TEST RESULT",
                                        "\tdropped RT packet count: 2",
                                        "\treceived RT packet count: 6",
                                        "\tsum of empty read: " + valueOf(report, "\tsum of empty read: "),
                                        "\tsum of read bytes: 96",
                                        "\tpacketPerSec: " + valueOf(report, "\tpacketPerSec: "),
                                        "LINK",
                                        "\tbaudRate: 19200",
                                        "\treader: prompt",
                                        "\twireLimitPerSec: 106.667",
                                        "\tofWireLimit: " + valueOf(report, "\tofWireLimit: "),
                                        "\tresync: on",
                                        "\toutOfStep: 0",
                                        "\tdiscardedBytes: 0",
                                        "\tlateAnswers: 0",
                                        "\tlongestLateMs: 0.000",
                                        "\tquietEmptyReads: 40",
                                        "\tshiftedAnswers: 0",
                                        "ANSWER TIME",
                                        "\tcount: 6",
                                        "\tmin: " + valueOf(report, "\tmin: "),
                                        "\tmean: " + valueOf(report, "\tmean: "),
                                        "\tmedian: " + valueOf(report, "\tmedian: "),
                                        "\t90th percentile: " + valueOf(report, "\t90th percentile: "),
                                        "\t99th percentile: " + valueOf(report, "\t99th percentile: "),
                                        "\tmax: " + valueOf(report, "\tmax: "),
                                        "\tlongest gap: " + valueOf(report, "\tlongest gap: "),
                                        "LINE ERRORS",
                                        "\tnot counted: the driver keeps no error counters for this port",
                                        "Answer time histogram (us;count):",
                                        *(std::find(report.messages.begin(), report.messages.end(),
                                                    "Answer time histogram (us;count):") +
                                          1)}));
    EXPECT_EQ(histogramCount(report), "6");
    EXPECT_EQ(std::find(report.messages.begin(), report.messages.end(), finishedMessage),
              report.messages.end());
    EXPECT_EQ(run.out.find("Com port ["), std::string::npos);
    EXPECT_EQ(requestsSeenBy(sim), 8);
    // The console: no line per request; the result alone on standard output, last; the diagnostics on
    // standard error without the reports or the intervals, which are in the log.
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.out.rfind("serialtest: 8 requests in ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(", completed\nreceived 6, dropped 2 (25.00 %), "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" of the wire limit (19200 baud)\nanswer time: median "), std::string::npos);
    EXPECT_NE(run.out.find("\nlog: /"), std::string::npos);
    const std::vector<std::string> shown = logMessages(run.err);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Open serial port: " + sim.device()), shown.end());
    // The console says in words what the log says in the program's own names, which stay in the log.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Nothing was waiting on the port before the first request"),
              shown.end())
        << run.err;
    EXPECT_EQ(run.err.find("runSerialTest"), std::string::npos) << run.err;
    EXPECT_EQ(report.cleared, 0);
    for (const std::string& message : shown)
        EXPECT_TRUE(message.rfind("interval ", 0) != 0 && message != "TEST RESULT" &&
                    message != "Empty read result:")
            << message;
    EXPECT_NE(std::find_if(report.messages.begin(), report.messages.end(),
                           [](const std::string& m) { return m.rfind("interval 1: t ", 0) == 0; }),
              report.messages.end());

    // -v: a progress line per request, and every message of the log on standard error as well.
    Simulator again({"--command", "RT", "--length", "16", "--drop", "4"});
    const ProgramRun verbose =
        runWithArguments({"--port", again.device(), "-n", "8", "--command=RT", "-l", "16", "-b", "40", "-v"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err.substr(0, 2000);
    EXPECT_EQ(std::count(verbose.out.begin(), verbose.out.end(), '\r'), 8);
    EXPECT_EQ(logMessages(verbose.err), logMessages(verbose.log));
    const std::vector<std::string> logged = logMessages(verbose.log);
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& m) { return m.rfind("answer ", 0) == 0; }),
              6);
}

// Values not given take the defaults: port COM3 (no such port here: exit 1, no reports), 1000 requests,
// command D, 64 bytes, no wait, a budget of 64.
TEST(ScriptedRunTest, ValuesNotGivenTakeTheirDefaults)
{
    const ProgramRun run = runWithArguments({"-j", "-"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["parameters"],
              nlohmann::json::parse(
                  R"({"port": "COM3", "sampleCount": 1000, "interWriteDelay": 0, "readByteTimeout": 64,
                                        "realtimeLength": 64, "realtimeCommand": "D", "realtimeCommandHex": "44",
                                        "baudRate": 19200, "reader": "prompt", "resync": true})"));
    EXPECT_EQ(doc["end"], "portNotOpened");
    const RunReport report = readRunReport(run);
    ASSERT_GE(report.messages.size(), 2u);
    EXPECT_EQ(report.messages[0], cannotOpenPrefix + "COM3");
    EXPECT_EQ(report.messages[1].rfind("Reason: ", 0), 0u);
}

// A usage error: a message on standard error naming the option, exit status 2, nothing opened, nothing
// sent, no log file made.
TEST(ScriptedRunTest, UsageErrorsEndBeforeAnythingIsOpenedOrSent)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const std::vector<std::vector<std::string>> cases = {
        {"-n", "-5"}, {"-n", "+5"}, {"-n", "1e3"}, {"-n", "4294967296"}, {"-l", "65537"},
        {"-w", "x"},  {"-b", ""},   {"-c", ""},    {"-p", ""},           {"-j", ""},
        {"--bogus"},  {"-n"},       {"stray"},     {"-r", "12345"},      {"--reader", "fast"}};
    for (std::vector<std::string> args : cases)
    {
        args.insert(args.begin(), {"-p", sim.device()});
        const ProgramRun run = runWithArguments(args);
        ASSERT_TRUE(run.finished) << args[2];
        EXPECT_EQ(run.exitCode, 2) << args[2];
        EXPECT_NE(run.err.find("serialtest: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Try serialtest --help."), std::string::npos) << run.err;
        EXPECT_TRUE(run.logFiles.empty()) << args[2];
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(requestsSeenBy(sim), 0);
}

// The habits of terminal programs: the port as the one argument without an option, and -b taken for the
// line rate, which gets a note on standard error that -b is the budget (the run goes on: it is a budget).
TEST(ScriptedRunTest, ThePortAsAnArgumentAndABudgetThatLooksLikeARate)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({sim.device(), "-n", "3", "-b", "115200", "-j", "-"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        run.err.rfind("serialtest: -b 115200 is the budget of empty reads per answer, not the line rate: "
                      "the line rate is -r/--baud (now 19200)\n",
                      0),
        0u)
        << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["parameters"]["port"], sim.device());
    EXPECT_EQ(doc["parameters"]["readByteTimeout"], 115200);
    EXPECT_EQ(doc["requestsSent"], 3);

    const ProgramRun two = runWithArguments({sim.device(), sim.device()});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_NE(two.err.find("Usage: serialtest [OPTION]... [PORT]\nTry serialtest --help.\n"),
              std::string::npos)
        << two.err;
    EXPECT_EQ(requestsSeenBy(sim), 3);
}

// The result's first line counts the requests in words that agree with the count.
TEST(ScriptedRunTest, TheResultLineCountsOneRequestAsOne)
{
    for (const auto& [count, said] : {std::pair<const char*, const char*>{"1", "serialtest: 1 request in "},
                                      {"2", "serialtest: 2 requests in "},
                                      {"0", "serialtest: 0 requests"}})
    {
        Simulator sim({});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", count});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.rfind(said, 0), 0u) << run.out;
    }
}

TEST(ScriptedRunTest, HelpAndVersionAnswerOnStandardOutput)
{
    const ProgramRun help = runWithArguments({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--port", "--count", "--command", "--length", "--wait", "--budget", "--baud",
                               "--reader", "--no-resync", "--json", "--svg", "--list", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_TRUE(help.logFiles.empty());
    const ProgramRun version = runWithArguments({"-V"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("serialtest ", 0), 0u) << version.out;
}

// The JSON result read back: everything in it agrees with the log's reports.
TEST(ScriptedRunTest, JsonResultAgreesWithTheLog)
{
    Simulator sim({"--baud", "19200", "--drop", "5", "--length", "32"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string jsonPath = out.path() + "/result.json";
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "20", "-l", "32", "-j", jsonPath});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
    const RunReport report = readRunReport(run);

    EXPECT_EQ(doc["tool"], "serialtest");
    EXPECT_EQ(doc["end"], "completed");
    EXPECT_EQ(doc["interrupted"], false);
    EXPECT_EQ(doc["requestsSent"], 20);
    EXPECT_EQ(doc["parameters"]["port"], sim.device());
    EXPECT_EQ(doc["parameters"]["realtimeLength"], 32);
    EXPECT_EQ(doc["result"]["droppedPacketCount"], report.dropped);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], report.received);
    EXPECT_EQ(doc["result"]["emptyReadSum"], report.emptyReads);
    EXPECT_EQ(doc["result"]["readByteSum"], report.readBytes);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f Hz", doc["result"]["packetPerSec"].get<double>());
    EXPECT_EQ(valueOf(report, "\tpacketPerSec: "), rate);
    EXPECT_EQ(doc["emptyReadTable"].get<std::vector<unsigned long>>(), report.emptyReadTable);
    const nlohmann::json& times = doc["answerTime"];
    EXPECT_EQ(times["count"], report.received);
    std::snprintf(rate, sizeof rate, "%.3f ms", times["medianMs"].get<double>());
    EXPECT_EQ(valueOf(report, "\tmedian: "), rate);
    // 1 + 32 bytes at 19200 baud take 17.2 ms on the wire: no answer can be faster.
    EXPECT_GE(times["minMs"].get<double>(), 17.0);
    EXPECT_LE(times["minMs"], times["medianMs"]);
    EXPECT_LE(times["medianMs"], times["maxMs"]);
    EXPECT_EQ(doc["logFile"], run.programDir + "/" + run.logFiles.at(0));
    EXPECT_TRUE(doc["adapter"].is_null()) << "a pseudo-terminal has no adapter";
    EXPECT_TRUE(doc["lineErrors"].is_null()) << "a pseudo-terminal keeps no error counters";
    const std::string start = doc["start"];
    EXPECT_EQ(start.size(), 25u) << start;
}

// At another line rate: the rate and the reader in the JSON parameters, the wire limit (1 + 64 bytes at
// 115200 baud, 8N1: 115200 / 650 answers per second) and the share of it reached, the same in the log's
// LINK section, right after the result report; no answer faster than its wire time.
TEST(ScriptedRunTest, ALineRateGivesItsWireLimitAndTheShareReached)
{
    for (const char* reader : {"prompt", "sleep"})
    {
        SCOPED_TRACE(reader);
        Simulator sim({"--baud", "115200"});
        ASSERT_FALSE(sim.device().empty());
        TempDir out;
        const std::string jsonPath = out.path() + "/result.json";
        const ProgramRun run = runWithArguments(
            {"-p", sim.device(), "-n", "30", "-r", "115200", "--reader", reader, "-j", jsonPath});
        ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
        const RunReport report = readRunReport(run);
        EXPECT_EQ(doc["parameters"]["baudRate"], 115200);
        EXPECT_EQ(doc["parameters"]["reader"], reader);
        const double limit = doc["result"]["wireLimitPerSec"].get<double>();
        EXPECT_DOUBLE_EQ(limit, 115200.0 / 650.0);
        const double share = doc["result"]["ofWireLimit"].get<double>();
        EXPECT_DOUBLE_EQ(share, doc["result"]["packetPerSec"].get<double>() / limit);
        EXPECT_GT(share, 0.0);
        EXPECT_LE(share, 1.0);
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", share);
        const auto link = std::find(report.messages.begin(), report.messages.end(), "LINK");
        ASSERT_NE(link, report.messages.end());
        EXPECT_EQ(*(link - 1), "\tpacketPerSec: " + valueOf(report, "\tpacketPerSec: "));
        EXPECT_EQ(
            std::vector<std::string>(link, link + 5),
            (std::vector<std::string>{"LINK", "\tbaudRate: 115200", std::string("\treader: ") + reader,
                                      "\twireLimitPerSec: 177.231", std::string("\tofWireLimit: ") + text}));
        EXPECT_GE(doc["answerTime"]["minMs"].get<double>(), 650.0 / 115.2);
        EXPECT_EQ(report.received, 30);
    }
}

// A silent device: with a budget of 200, each of the two answers is given up after 200 empty reads, each
// about 1 ms of silence, whichever reader waits for them (so the budget keeps its meaning). A run that
// received no answer at all fails its verdict: status 3.
TEST(ScriptedRunTest, ASilentDeviceCostsEachAnswerItsBudgetOfEmptyReads)
{
    for (const char* reader : {"prompt", "sleep"})
    {
        SCOPED_TRACE(reader);
        Simulator sim({"--drop", "1"});
        ASSERT_FALSE(sim.device().empty());
        const ProgramRun run =
            runWithArguments({"-p", sim.device(), "-n", "2", "-b", "200", "--reader", reader, "-j", "-"});
        ASSERT_EQ(run.exitCode, 3) << run.err.substr(0, 2000);
        const nlohmann::json doc = nlohmann::json::parse(run.out);
        EXPECT_EQ(doc["result"]["droppedPacketCount"], 2);
        EXPECT_EQ(doc["result"]["receivedPacketCount"], 0);
        EXPECT_EQ(doc["result"]["emptyReadSum"], 400);
        EXPECT_EQ(doc["emptyReadTable"][0], 400);
        // 400 empty reads of at least 1 ms each; far less than a second more unless the machine is busy.
        EXPECT_GE(run.seconds, 0.4);
        EXPECT_LT(run.seconds, 10.0);
    }
}

// "-j -": the JSON result alone on standard output (no progress lines there); exit status 1 when the run
// ended because the port reported only errors.
TEST(ScriptedRunTest, JsonOnStandardOutputAndTheStatusOfARunThatEndedOnErrors)
{
    Simulator sim({"--hangup", "3"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "50", "-b", "30", "-j", "-"});
    EXPECT_EQ(run.exitCode, 1);
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["end"], "endedOnErrors");
    EXPECT_LT(doc["requestsSent"].get<int>(), 50);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 3);
    EXPECT_EQ(run.out.find("PACKET"), std::string::npos);
}

// A JSON file that cannot be written at the end (a device that is full; what cannot be made at all is
// refused before the run): a message with the reason, exit status 1, the log and its reports still complete.
TEST(ScriptedRunTest, AResultFileThatCannotBeWrittenIsToldAndTheRunKept)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "3", "-j", "/dev/full"});
    EXPECT_EQ(run.exitCode, 1);
    const RunReport report = readRunReport(run);
    EXPECT_EQ(report.received, 3);
    ASSERT_FALSE(report.messages.empty());
    EXPECT_EQ(report.messages.back(), "Cannot write the JSON result to /dev/full: No space left on device");
}

// Ctrl-C in the middle of a long run: the run ends at the next empty read with its table and
// reports for the requests sent, and the program ends with 130 without waiting for ENTER. Both modes.
TEST(ScriptedRunTest, CtrlCKeepsTheMeasurementOfTheRequestsSent)
{
    for (const bool classic : {false, true})
    {
        SCOPED_TRACE(classic ? "classic dialogue" : "options");
        Simulator sim({"--baud", "19200"});
        ASSERT_FALSE(sim.device().empty());
        ProgramRunOptions options;
        if (classic)
            options.answerLines = {sim.device(), "100000", "D", "64", "0", "64"};
        else
            options.arguments = {"-p", sim.device(), "-n", "100000", "-v"};
        // Standard input stays open and no ENTER comes: the program must end by itself.
        options.keepInputOpen = true;
        options.signals = {{SIGINT, 10, 0}};
        options.timeoutMs = 20000;
        const ProgramRun run = runProgram(options);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 130);
        EXPECT_FALSE(run.waitedForEnter);
        const RunReport report = readRunReport(run);
        const std::string interrupted = "Run interrupted: ";
        const auto line = std::find_if(report.messages.begin(), report.messages.end(),
                                       [&](const std::string& m) { return m.rfind(interrupted, 0) == 0; });
        ASSERT_NE(line, report.messages.end()) << run.log.substr(0, 2000);
        const long long sent = std::stoll(line->substr(interrupted.size()));
        EXPECT_EQ(*line, interrupted + std::to_string(sent) + " of 100000 requests sent");
        EXPECT_GE(sent, 10);
        EXPECT_LT(sent, 1000);
        EXPECT_EQ(*(line + 1), tableTitle);
        expectCountersAddUp(report, sent, 64);
        EXPECT_EQ(report.received + report.dropped, sent);
        EXPECT_NE(std::find(report.messages.begin(), report.messages.end(), "TEST RESULT"),
                  report.messages.end());
        EXPECT_EQ(std::find(report.messages.begin(), report.messages.end(), finishedMessage),
                  report.messages.end());
        EXPECT_EQ(requestsSeenBy(sim), sent);
    }
}

// A second signal ends the program at once: during a long answer, before its reports.
TEST(ScriptedRunTest, ASecondSignalEndsTheProgramAtOnce)
{
    Simulator sim({"--baud", "19200", "--length", "4096"});
    ASSERT_FALSE(sim.device().empty());
    // Each answer takes over 2 s on the wire; both signals come during the second one, while the program is
    // stopped, so that the first cannot end the run before the second arrives.
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "-n", "100", "-l", "4096", "-b", "100000", "-v"},
                         {{SIGSTOP, 1, 200}, {SIGINT, 1, 0}, {SIGTERM, 1, 0}, {SIGCONT, 1, 0}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.termSignal, SIGTERM);
    EXPECT_LT(run.seconds, 4.0);
    EXPECT_EQ(run.log.find("TEST RESULT"), std::string::npos);
}

// --svg writes the run's stall chart; --list lists the ports (on this machine, whatever it has) and ends.
TEST(ScriptedRunTest, ChartAndPortList)
{
    Simulator sim({"--split", "8:5", "--length", "16"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string svg = out.path() + "/chart.svg";
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "10", "-l", "16", "--svg", svg});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const std::string chart = readFile(svg);
    EXPECT_NE(chart.find("<svg"), std::string::npos);
    EXPECT_NE(chart.find(sim.device()), std::string::npos) << "the legend names the port";
    // The simulator does not pace its bytes: the share, or (faster than the line could carry them, as is
    // usual here) that it does not apply.
    EXPECT_TRUE(
        chart.find(" of the wire limit (19200 baud, prompt reader)") != std::string::npos ||
        chart.find("faster than the wire limit: the port does not pace like a serial line (19200 baud, "
                   "prompt reader)") != std::string::npos)
        << "and the share of the wire limit";
    EXPECT_NE(chart.find("</svg>"), std::string::npos);
    // The answer times come from the log: stallchart drawing the run's log spreads the same answers at the
    // same places as the run's own chart.
    const std::string fromLog = out.path() + "/fromlog.svg";
    const std::string logCopy = out.path() + "/" + run.logFiles.at(0);
    std::ofstream(logCopy, std::ios::binary) << run.log;
    const std::string command =
        std::string(STALLCHART_PATH) + " -o '" + fromLog + "' '" + logCopy + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto marks = [](const std::string& svg)
    {
        std::vector<std::string> found;
        for (std::size_t at = svg.find("<path class=\"answer-curve\""); at != std::string::npos;
             at = svg.find("<path class=\"answer-curve\"", at + 1))
            found.push_back(svg.substr(at, svg.find('>', at) - at));
        return found;
    };
    EXPECT_EQ(marks(chart).size(), 1u);
    EXPECT_EQ(marks(readFile(fromLog)), marks(chart));

    const ProgramRun list = runWithArguments({"--list"});
    EXPECT_EQ(list.exitCode, 0);
    // A machine whose only serial port is its console has none to offer.
    EXPECT_TRUE(list.out.rfind("DEVICE", 0) == 0 || list.out == "No serial ports found.\n") << list.out;
    EXPECT_TRUE(list.logFiles.empty());
    const ProgramRun listJson = runWithArguments({"--list", "--json", "-"});
    EXPECT_EQ(listJson.exitCode, 0);
    EXPECT_TRUE(nlohmann::json::parse(listJson.out).is_array());
}

// A second signal gives the port back before the program ends by it: the line is no longer exclusive and
// has the settings it had before the run (not the run's raw 19200 baud), with nobody opening it again.
TEST(ScriptedRunTest, ASecondSignalGivesThePortBack)
{
    const auto lineNow = [](const std::string& device, termios& tio, int& exclusive)
    {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        ::close(fd);
    };
    // The first signal ends the answer in progress at once, so the second one is made to come before the
    // program can act on the first: both wait while it is stopped, and the lower number comes first.
    for (const auto& [first, second] : {std::pair<int, int>{SIGHUP, SIGINT}, {SIGINT, SIGTERM}})
    {
        SCOPED_TRACE(second);
        // A simulator of its own: the killed run's long answer would still be on its way to the next run,
        // which with this budget waits for the line to be quiet for a long time first.
        Simulator sim({"--baud", "19200", "--length", "4096"});
        ASSERT_FALSE(sim.device().empty());
        termios before = {};
        int exclusive = -1;
        lineNow(sim.device(), before, exclusive);
        ASSERT_EQ(exclusive, 0);
        const ProgramRun run =
            runWithArguments({"-p", sim.device(), "-n", "100", "-l", "4096", "-b", "100000", "-v"},
                             {{SIGSTOP, 1, 200}, {first, 1, 0}, {second, 1, 0}, {SIGCONT, 1, 0}});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.termSignal, second);
        termios after = {};
        lineNow(sim.device(), after, exclusive);
        EXPECT_EQ(exclusive, 0) << "the line is still held exclusively";
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    }
}

// Whether the line is held exclusively, and its settings, as the next program to open it finds them.
struct LineState
{
    int exclusive = -1;
    termios tio = {};
};

LineState lineStateOf(const std::string& device)
{
    LineState state;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return state;
    if (::tcgetattr(fd, &state.tio) != 0 || ::ioctl(fd, TIOCGEXCL, &state.exclusive) != 0)
        state.exclusive = -1;
    ::close(fd);
    return state;
}

void expectLineAsBefore(const LineState& after, const LineState& before)
{
    EXPECT_EQ(after.exclusive, 0) << "the line is still held exclusively (or cannot be read)";
    EXPECT_EQ(after.tio.c_lflag, before.tio.c_lflag);
    EXPECT_EQ(after.tio.c_iflag, before.tio.c_iflag);
    EXPECT_EQ(after.tio.c_cflag, before.tio.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after.tio), ::cfgetospeed(&before.tio));
}

// Ctrl-\ and the user signals, whose default action kills the program with nothing written and the port
// left raw, end the run as Ctrl-C does: the reports of the requests sent, the JSON result, the status
// 128 + N, and the line as it was before. Both modes.
TEST(ScriptedRunTest, EveryStopSignalEndsTheRunWithItsReportsAndThePortBack)
{
    for (const int number : {SIGQUIT, SIGUSR1, SIGUSR2})
        for (const bool classic : {false, true})
        {
            SCOPED_TRACE(std::string(strsignal(number)) + (classic ? ", classic dialogue" : ", options"));
            Simulator sim({"--baud", "19200"});
            ASSERT_FALSE(sim.device().empty());
            const LineState before = lineStateOf(sim.device());
            ASSERT_EQ(before.exclusive, 0);
            TempDir out;
            const std::string json = out.path() + "/result.json";
            ProgramRunOptions options;
            if (classic)
                options.answerLines = {sim.device(), "100000", "D", "64", "0", "64"};
            else
                options.arguments = {"-p", sim.device(), "-n", "100000", "-j", json, "-v"};
            options.keepInputOpen = true;
            options.signals = {{number, 5, 0}};
            options.timeoutMs = 20000;
            const ProgramRun run = runProgram(options);
            ASSERT_TRUE(run.finished) << "ended by signal " << run.termSignal;
            EXPECT_EQ(run.exitCode, 128 + number);
            const RunReport report = readRunReport(run);
            EXPECT_NE(std::find(report.messages.begin(), report.messages.end(), "TEST RESULT"),
                      report.messages.end());
            const long long sent = report.received + report.dropped;
            EXPECT_GE(sent, 5);
            expectCountersAddUp(report, sent, 64);
            if (!classic)
            {
                const nlohmann::json doc = nlohmann::json::parse(readFile(json), nullptr, false);
                ASSERT_TRUE(doc.is_object()) << "no JSON result";
                EXPECT_EQ(doc["end"], "interrupted");
                EXPECT_EQ(doc["requestsSent"], sent);
            }
            expectLineAsBefore(lineStateOf(sim.device()), before);
        }
}

// One event that sends its signal twice (script(1), killed, sends SIGTERM twice 0.7 ms apart) stops the
// run once, with every output written; the same signal a second later is a second request and ends the
// program at once. The chart goes to a FIFO that nobody reads, so the program is still there for it.
TEST(ScriptedRunTest, ARepeatOfTheSameSignalAtOnceCountsAsOne)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    {
        SCOPED_TRACE("twice within a millisecond");
        TempDir out;
        const std::string json = out.path() + "/result.json";
        const std::string svg = out.path() + "/chart.svg";
        const ProgramRun run =
            runWithArguments({"-p", sim.device(), "-n", "100000", "-j", json, "-s", svg, "-v"},
                             {{SIGTERM, 5, 0}, {SIGTERM, 5, 1}});
        ASSERT_TRUE(run.finished) << "ended by signal " << run.termSignal;
        EXPECT_EQ(run.exitCode, 128 + SIGTERM);
        EXPECT_NE(run.log.find("TEST RESULT"), std::string::npos);
        const nlohmann::json doc = nlohmann::json::parse(readFile(json), nullptr, false);
        EXPECT_EQ(doc.is_object() ? doc["end"] : "no JSON result", "interrupted");
        EXPECT_NE(readFile(svg).find("</svg>\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("again a second later");
        TempDir out;
        const std::string fifo = out.path() + "/chart.svg";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "100000", "-s", fifo, "-v"},
                                                {{SIGINT, 5, 0}, {SIGINT, 5, 1000}});
        ::close(reader);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.termSignal, SIGINT);
    }
}

// Ctrl-C ends the answer in progress at its next empty read, whatever the budget: a silent device and a
// budget of 30 s still stop at once, with that answer dropped.
TEST(ScriptedRunTest, CtrlCDoesNotWaitForTheBudget)
{
    Simulator sim({"--drop", "1"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "-n", "5", "-b", "30000", "-j", "-"}, {{SIGINT, 0, 300}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130);
    // Far from the 30 s budget, with room for a busy machine.
    EXPECT_LT(run.seconds, 10.0);
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["end"], "interrupted");
    EXPECT_EQ(doc["requestsSent"], 1);
    EXPECT_EQ(doc["result"]["droppedPacketCount"], 1);
    EXPECT_LT(doc["result"]["emptyReadSum"].get<int>(), 30000);
}

// A signal while the outputs are written keeps its first meaning: the chart (here held up by a FIFO that
// is read late) is finished, the JSON result is written, and the status says the program was stopped.
TEST(ScriptedRunTest, ASignalWhileTheOutputsAreWrittenLetsThemFinish)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string fifo = out.path() + "/chart.svg";
    const std::string json = out.path() + "/result.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    std::string chart;
    std::thread late(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ::fcntl(reader, F_SETFL, 0);
            char buffer[4096];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                chart.append(buffer, static_cast<std::size_t>(n));
        });
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "-n", "2", "-s", fifo, "-j", json, "-v"}, {{SIGINT, 2, 500}});
    late.join();
    ::close(reader);
    ASSERT_TRUE(run.finished) << "ended by signal " << run.termSignal;
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_GT(chart.size(), 4096u);
    EXPECT_NE(chart.find("</svg>\n"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(readFile(json))["requestsSent"], 2);
    EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"chart.svg", "result.json"}));
}

// "-s -": the chart alone on standard output, as "-j -" gives the JSON.
TEST(ScriptedRunTest, ChartOnStandardOutput)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "3", "-s", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(run.out.rfind("<?xml", 0), 0u) << run.out.substr(0, 200);
    EXPECT_NE(run.out.find("</svg>\n"), std::string::npos);
    EXPECT_EQ(run.out.find("PACKET"), std::string::npos);
}

// Help, version and the port list that cannot reach standard output are failures, with the reason.
TEST(ScriptedRunTest, AnAnswerThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version", "--list"})
    {
        ProgramRunOptions options;
        options.launcher = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
        options.arguments = {option};
        options.closeInputAfterAnswers = true;
        const ProgramRun run = runProgram(options);
        EXPECT_EQ(run.exitCode, 1) << option;
        EXPECT_EQ(run.err, "serialtest: cannot write standard output: No space left on device\n") << option;
    }
}

// The JSON result names the log by its absolute path, also when the program was started by a relative one.
TEST(ScriptedRunTest, TheJsonNamesTheLogByItsAbsolutePath)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.launcher = {"/bin/sh", "-c", "cd \"${0%/*}\" && exec \"./${0##*/}\" \"$@\""};
    options.arguments = {"-p", sim.device(), "-n", "2", "-j", "-"};
    options.closeInputAfterAnswers = true;
    const ProgramRun run = runProgram(options);
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    ASSERT_EQ(run.logFiles.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(run.out)["logFile"], run.programDir + "/" + run.logFiles[0]);
}
