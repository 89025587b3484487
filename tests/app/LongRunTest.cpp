// Runs bounded by time, their record per interval in the log, the JSON and the JSON stream, and what a
// killed run keeps.
#include "chart/IntervalLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SchemaCheck.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
ProgramRun runWithArguments(std::vector<std::string> arguments,
                            std::vector<ProgramRunOptions::Signal> signals = {})
{
    ProgramRunOptions options;
    options.arguments = std::move(arguments);
    options.signals = std::move(signals);
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 30000;
    return runProgram(options);
}

// The intervals add up to the run's totals, numbered from 1, their ends rising.
void expectIntervalsAddUp(const nlohmann::json& intervals, const nlohmann::json& result, long long sent)
{
    long long s = 0, received = 0, dropped = 0, empty = 0;
    long long outOfStep = 0, discarded = 0, late = 0, quiet = 0;
    double t = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i)
    {
        const nlohmann::json& v = intervals[i];
        EXPECT_EQ(v["number"], i + 1);
        EXPECT_GT(v["t"].get<double>(), t);
        t = v["t"].get<double>();
        EXPECT_EQ(v["sent"].get<long long>(), v["received"].get<long long>() + v["dropped"].get<long long>());
        s += v["sent"].get<long long>();
        received += v["received"].get<long long>();
        dropped += v["dropped"].get<long long>();
        empty += v["emptyReads"].get<long long>();
        outOfStep += v["outOfStep"].get<long long>();
        discarded += v["discardedBytes"].get<long long>();
        late += v["lateAnswers"].get<long long>();
        quiet += v["quietEmptyReads"].get<long long>();
        if (v["received"].get<long long>() != 0)
        {
            EXPECT_LE(v["answerMs"]["min"].get<double>(), v["answerMs"]["median"].get<double>());
        }
    }
    EXPECT_EQ(s, sent);
    EXPECT_EQ(received, result["receivedPacketCount"].get<long long>());
    EXPECT_EQ(dropped, result["droppedPacketCount"].get<long long>());
    EXPECT_EQ(empty, result["emptyReadSum"].get<long long>());
    EXPECT_EQ(outOfStep, result["outOfStep"].get<long long>());
    EXPECT_EQ(discarded, result["discardedBytes"].get<long long>());
    EXPECT_EQ(late, result["lateAnswers"].get<long long>());
    EXPECT_EQ(quiet, result["quietEmptyReads"].get<long long>());
}
} // namespace

// --duration ends the run on time (or -n first, when both are given); its intervals are in the log as
// lines and in the JSON, and add up to the totals.
TEST(LongRunTest, ADurationRunEndsOnTimeWithIntervalsThatAddUp)
{
    Simulator sim({"--baud", "19200", "--drop", "7"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/run.json";
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "--duration", "2", "--interval", "500ms", "-j", json});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(json));
    EXPECT_EQ(doc["end"], "completed");
    EXPECT_GE(doc["elapsedSec"].get<double>(), 2.0);
    EXPECT_LT(doc["elapsedSec"].get<double>(), 3.0);
    // One measure of the run's length: the rate is the answers over it, and the last interval ends at it.
    EXPECT_NEAR(doc["result"]["packetPerSec"].get<double>() * doc["elapsedSec"].get<double>(),
                doc["result"]["receivedPacketCount"].get<double>(), 1e-6);
    EXPECT_LE(doc["intervals"].back()["t"].get<double>(), doc["elapsedSec"].get<double>());
    EXPECT_NEAR(doc["intervals"].back()["t"].get<double>(), doc["elapsedSec"].get<double>(), 0.25);
    EXPECT_EQ(doc["parameters"]["sampleCount"], 4294967295u) << "no count: the time bounds the run";
    ASSERT_TRUE(doc["parameters"].contains("durationSec"));
    EXPECT_EQ(doc["parameters"]["durationSec"], 2.0) << "the bound said beside the count it replaces";
    const SchemaCheck schema = checkAgainstSchema(SchemaKind::Result, readFile(json));
    EXPECT_TRUE(schema.ran && schema.valid) << schema.messages;
    const nlohmann::json& intervals = doc["intervals"];
    // Four whole intervals and a short last one; a busy machine may end the run up to a second late.
    ASSERT_GE(intervals.size(), 4u);
    ASSERT_LE(intervals.size(), 6u);
    expectIntervalsAddUp(intervals, doc["result"], doc["requestsSent"].get<long long>());
    EXPECT_GT(doc["result"]["droppedPacketCount"].get<long long>(), 0);
    const std::vector<IntervalLine> logged = intervalsOfLog(run.log);
    ASSERT_EQ(logged.size(), intervals.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
    {
        EXPECT_EQ(logged[i].number, i + 1);
        EXPECT_EQ(logged[i].sent, intervals[i]["sent"].get<uint64_t>());
        EXPECT_NEAR(logged[i].endSec, intervals[i]["t"].get<double>(), 0.0006);
    }

    const ProgramRun counted =
        runWithArguments({"-p", sim.device(), "--duration", "60", "-n", "20", "-j", json});
    EXPECT_EQ(counted.exitCode, 0);
    EXPECT_LT(counted.seconds, 20.0);
    const nlohmann::json first = nlohmann::json::parse(readFile(json));
    EXPECT_EQ(first["requestsSent"], 20);
    expectIntervalsAddUp(first["intervals"], first["result"], 20);
}

// A device that stalls past the budget on every tenth answer: the counts of keeping in step fall into the
// intervals where they happened, and the intervals' counts (JSON and log lines alike) add up to the run's.
TEST(LongRunTest, TheCountsOfKeepingInStepAreInTheIntervals)
{
    Simulator sim({"--baud", "19200", "--split", "32:70/10"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/run.json";
    const ProgramRun run = runWithArguments(
        {"-p", sim.device(), "--duration", "2", "--interval", "300ms", "-b", "40", "-j", json});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(json));
    const nlohmann::json& result = doc["result"];
    EXPECT_GT(result["outOfStep"].get<long long>(), 0);
    EXPECT_GT(result["discardedBytes"].get<long long>(), 0);
    EXPECT_GT(result["lateAnswers"].get<long long>(), 0);
    expectIntervalsAddUp(doc["intervals"], result, doc["requestsSent"].get<long long>());
    uint64_t outOfStep = 0, discarded = 0, late = 0, quiet = 0;
    for (const IntervalLine& line : intervalsOfLog(run.log))
    {
        outOfStep += line.outOfStep;
        discarded += line.discardedBytes;
        late += line.lateAnswers;
        quiet += line.quietEmptyReads;
    }
    EXPECT_EQ(outOfStep, result["outOfStep"].get<uint64_t>());
    EXPECT_EQ(discarded, result["discardedBytes"].get<uint64_t>());
    EXPECT_EQ(late, result["lateAnswers"].get<uint64_t>());
    EXPECT_EQ(quiet, result["quietEmptyReads"].get<uint64_t>());
    EXPECT_NE(run.log.find(", out of step 1, set aside "), std::string::npos) << "the counts on the lines";
}

// Intervals end on time while nothing is read into a count: through a long answer and through the wait for
// the line to fall silent after a drop (a device that stalls 800 ms on every fourth answer, a budget of
// 300 empty reads), and still add up.
TEST(LongRunTest, IntervalsEndOnTimeThroughLongWaits)
{
    Simulator sim({"--baud", "19200", "--split", "32:800/4"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/run.json";
    const ProgramRun run = runWithArguments(
        {"-p", sim.device(), "--duration", "2500ms", "--interval", "200ms", "-b", "300", "-j", json});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(json));
    EXPECT_GT(doc["result"]["droppedPacketCount"].get<long long>(), 0);
    const nlohmann::json& intervals = doc["intervals"];
    expectIntervalsAddUp(intervals, doc["result"], doc["requestsSent"].get<long long>());
    ASSERT_GE(intervals.size(), 12u);
    double previous = 0;
    std::size_t empty = 0;
    for (const nlohmann::json& i : intervals)
    {
        EXPECT_LT(i["t"].get<double>() - previous, 0.45) << "interval " << i["number"] << " held open";
        previous = i["t"].get<double>();
        empty += i["sent"].get<long long>() == 0 ? 1 : 0;
    }
    EXPECT_GT(empty, 0u) << "intervals within a stall, where no answer ended";
}

// A run killed with SIGKILL keeps, in its log, every interval that had ended: each line whole and in order.
TEST(LongRunTest, AKilledRunKeepsItsEndedIntervals)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments(
        {"-p", sim.device(), "--duration", "60", "--interval", "200ms", "-v"}, {{SIGKILL, 45, 0}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.termSignal, SIGKILL);
    // The killed run could not give the port back itself; the pseudo-terminal leaves exclusive mode all
    // the same (within seconds, on a busy machine), so a user other than root can open it next.
    int exclusive = -1;
    for (int tries = 0; tries < 500 && exclusive != 0; ++tries)
    {
        const int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "root opens a terminal in exclusive mode too: " << std::strerror(errno);
        ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        ::close(fd);
        if (exclusive != 0)
            ::usleep(10000);
    }
    EXPECT_EQ(exclusive, 0) << "the killed run left the port in exclusive mode";
    const std::vector<IntervalLine> kept = intervalsOfLog(run.log);
    ASSERT_GE(kept.size(), 4u) << run.log.substr(0, 3000);
    uint64_t sent = 0;
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        EXPECT_EQ(kept[i].number, i + 1);
        sent += kept[i].sent;
    }
    EXPECT_LE(static_cast<long long>(sent), requestsSeenBy(sim));
    EXPECT_GE(sent, 30u);
}

// --json-stream (or a .jsonl file): one object a line, each interval as it ended, the result last.
TEST(LongRunTest, TheJsonStreamHasAnObjectPerIntervalAndTheResultLast)
{
    Simulator sim({"--baud", "19200", "--drop", "5"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    for (const bool named : {true, false})
    {
        SCOPED_TRACE(named ? ".jsonl" : "--json-stream");
        const std::string path = out.path() + (named ? "/run.jsonl" : "/run.txt");
        std::vector<std::string> args = {"-p", sim.device(), "-n", "40", "--interval", "300ms", "-j", path};
        if (!named)
            args.push_back("--json-stream");
        const ProgramRun run = runWithArguments(args);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        std::istringstream lines(readFile(path));
        std::vector<nlohmann::json> objects;
        for (std::string line; std::getline(lines, line);)
            objects.push_back(nlohmann::json::parse(line));
        ASSERT_GE(objects.size(), 4u);
        nlohmann::json intervals = nlohmann::json::array();
        for (std::size_t i = 0; i + 1 < objects.size(); ++i)
        {
            EXPECT_EQ(objects[i]["type"], "interval");
            intervals.push_back(objects[i]);
        }
        const nlohmann::json& result = objects.back();
        EXPECT_EQ(result["type"], "result");
        EXPECT_EQ(result["intervals"].size(), intervals.size());
        expectIntervalsAddUp(intervals, result["result"], 40);
    }
}

// The result is the run's last words on standard output; -q keeps standard error free of all but errors.
TEST(LongRunTest, TheResultComesLastAndQuietShowsNothingElse)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "3000", "-q"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("serialtest: 3000 requests in ", 0), 0u) << run.out;
    EXPECT_LE(std::count(run.out.begin(), run.out.end(), '\n'), 8) << "a screenful, not a line per request";
    EXPECT_EQ(run.err.find("Open serial port"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("interval "), std::string::npos) << run.err;
    // Nothing at all: the log's start-up line stays in the file, and the result lines name the log.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nlog: /"), std::string::npos) << run.out;
    EXPECT_EQ(logMessages(run.log).at(0).rfind("Logger::initLog() Finished! - /", 0), 0u) << run.log;
    const ProgramRun missing = runWithArguments({"-p", "/dev/no-such-port", "-n", "3", "-q"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot open serial port: /dev/no-such-port"), std::string::npos);
    EXPECT_NE(missing.err.find("Reason: "), std::string::npos);
    EXPECT_NE(missing.out.find("the port did not open"), std::string::npos);
}

// The wait after each request (-w) gives way to the run's time: the duration's end cuts it, as a stop
// does, and the intervals that end meanwhile end on time; a wait of weeks ends with the run.
TEST(LongRunTest, TheWaitAfterARequestGivesWayToTheDurationAndTheIntervals)
{
    struct Case
    {
        const char* wait;
        const char* duration;
        const char* interval;
        double seconds;
        double intervalSeconds;
    };
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    for (const Case& c :
         {Case{"8000", "2s", "500ms", 2.0, 0.5}, Case{"4294967295", "1500ms", "1s", 1.5, 1.0}})
    {
        SCOPED_TRACE(c.wait);
        TempDir out;
        const std::string json = out.path() + "/run.json";
        const ProgramRun run = runWithArguments({"-p", sim.device(), "-w", c.wait, "--duration", c.duration,
                                                 "--interval", c.interval, "-j", json});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        const nlohmann::json doc = nlohmann::json::parse(readFile(json));
        EXPECT_GE(doc["elapsedSec"].get<double>(), c.seconds);
        EXPECT_LT(doc["elapsedSec"].get<double>(), c.seconds + 1.0);
        // The request in progress at the end still has its answer, which came long before.
        EXPECT_GE(doc["requestsSent"].get<long long>(), 1);
        EXPECT_EQ(doc["result"]["droppedPacketCount"], 0);
        const nlohmann::json& intervals = doc["intervals"];
        expectIntervalsAddUp(intervals, doc["result"], doc["requestsSent"].get<long long>());
        ASSERT_GE(static_cast<double>(intervals.size()), c.seconds / c.intervalSeconds - 0.5);
        double previous = 0;
        for (const nlohmann::json& i : intervals)
        {
            EXPECT_LT(i["t"].get<double>() - previous, c.intervalSeconds + 0.3)
                << "interval " << i["number"] << " held open by the wait";
            previous = i["t"].get<double>();
        }
    }
}

// Answers are timed from their bytes, not from the end of the wait after the request: an answer that
// needs about 34 ms at 19200 baud takes about that long whatever the wait (a look at the bytes waiting
// in the driver's queue during the wait sees it come).
TEST(LongRunTest, AnswerTimesLeaveOutTheWaitAfterTheRequest)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    for (const char* wait : {"0", "60", "150"})
    {
        SCOPED_TRACE(wait);
        TempDir out;
        const std::string json = out.path() + "/run.json";
        const ProgramRun run = runWithArguments({"-p", sim.device(), "-n", "10", "-w", wait, "-j", json});
        ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        const nlohmann::json doc = nlohmann::json::parse(readFile(json));
        EXPECT_EQ(doc["result"]["receivedPacketCount"], 10);
        // At least the wire time of request and answer (65 bytes), never the wait.
        EXPECT_GE(doc["answerTime"]["minMs"].get<double>(), 33.8);
        EXPECT_LT(doc["answerTime"]["medianMs"].get<double>(), 50.0);
    }
}

// A run bounded by time ends on its last whole interval: no sliver of an interval after the duration's
// end holding the one answer that was under way.
TEST(LongRunTest, ADurationRunEndsOnItsLastIntervalNotOnASliver)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/run.json";
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "--duration", "1500ms", "--interval", "500ms", "-j", json});
    ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    const nlohmann::json doc = nlohmann::json::parse(readFile(json));
    const nlohmann::json& intervals = doc["intervals"];
    expectIntervalsAddUp(intervals, doc["result"], doc["requestsSent"].get<long long>());
    ASSERT_EQ(intervals.size(), 3u);
    EXPECT_GE(intervals.back()["t"].get<double>(), 1.5);
    EXPECT_GT(intervals.back()["sent"].get<long long>(), 1);
}

// A run bounded by time has no count of its own: what it says of its bound is the duration (the log's
// sampleCount stays as it always was, and a line beside it gives the duration), never "of 4294967295".
TEST(LongRunTest, ARunBoundedByTimeSaysItsDurationNotACount)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run = runWithArguments({"-p", sim.device(), "--duration", "60"}, {{SIGINT, 0, 800}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.substr(0, 2000);
    EXPECT_NE(run.log.find(": \tsampleCount: 4294967295\n"), std::string::npos);
    EXPECT_NE(run.log.find(": \tduration: 60 s\n"), std::string::npos) << run.log.substr(0, 3000);
    const std::string::size_type stop = run.log.find("Run interrupted: ");
    ASSERT_NE(stop, std::string::npos);
    const std::string line = run.log.substr(stop, run.log.find('\n', stop) - stop);
    EXPECT_EQ(line.find("4294967295"), std::string::npos) << line;
    EXPECT_NE(line.find(" s of 60 s"), std::string::npos) << line;
    EXPECT_NE((run.out + run.err).find(line), std::string::npos) << "the console says it too";
}

// One request is "1 request": here the one whose minute of -w the stop cuts short.
TEST(LongRunTest, AStopAfterOneRequestOfARunBoundedByTimeCountsItInTheSingular)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const ProgramRun run =
        runWithArguments({"-p", sim.device(), "--duration", "90", "-w", "60000"}, {{SIGINT, 0, 3000}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.substr(0, 2000);
    EXPECT_NE(run.log.find("Run interrupted: 1 request sent in "), std::string::npos)
        << run.log.substr(0, 3000);
    EXPECT_NE(run.out.find("serialtest: 1 request in "), std::string::npos) << run.out;
}

// A run of more intervals than the result keeps: the JSON result and the stream's result hold at most 2048
// entries, neighbours joined, each saying how many it stands for; the entries still cover every interval
// and add up to the run's totals, while the log and the stream keep every interval as it ended.
TEST(LongRunTest, ARunOfManyIntervalsKeepsTheResultBounded)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    TempDir out;
    const std::string json = out.path() + "/run.json";
    const std::string stream = out.path() + "/run.jsonl";
    for (const std::string& path : {json, stream})
    {
        SCOPED_TRACE(path);
        const ProgramRun run =
            runWithArguments({"-p", sim.device(), "--duration", "6", "--interval", "1ms", "-j", path, "-q"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
        const std::string text = readFile(path);
        const SchemaCheck check =
            checkAgainstSchema(path == stream ? SchemaKind::Stream : SchemaKind::Result, text);
        EXPECT_TRUE(check.ran && check.valid) << check.messages;
        std::vector<nlohmann::json> lines;
        std::istringstream in(text);
        for (std::string line; path == stream && std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        const nlohmann::json doc = path == stream ? lines.back() : nlohmann::json::parse(text);
        const nlohmann::json& entries = doc["intervals"];
        const uint64_t count = doc["intervalCount"].get<uint64_t>();
        // 6 s of 1 ms intervals: well over 2048 even on a busy machine, whose intervals run long.
        ASSERT_GT(count, 2048u) << "too few intervals to thin";
        EXPECT_LE(entries.size(), 2048u);
        EXPECT_GE(entries.size(), 1024u);
        uint64_t joined = 0, sent = 0, received = 0;
        uint64_t number = 1;
        for (const nlohmann::json& e : entries)
        {
            EXPECT_EQ(e["number"].get<uint64_t>(), number) << "each entry starts where the one before ended";
            number += e["joined"].get<uint64_t>();
            joined += e["joined"].get<uint64_t>();
            sent += e["sent"].get<uint64_t>();
            received += e["received"].get<uint64_t>();
        }
        EXPECT_EQ(joined, count);
        EXPECT_EQ(sent, doc["requestsSent"].get<uint64_t>());
        EXPECT_EQ(received, doc["result"]["receivedPacketCount"].get<uint64_t>());
        EXPECT_EQ(intervalsOfLog(run.log).size(), count) << "the log has every interval";
        if (path == stream)
        {
            EXPECT_EQ(lines.size(), count + 1) << "the stream has every interval, then the result";
        }
    }
}
