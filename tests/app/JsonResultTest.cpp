// The JSON result read back with the same library, and its file written or refused with a reason.
#include "app/scripted/JsonResult.h"
#include "app/scripted/JsonStream.h"
#include "platform/AtomicFile.h"
#include "app/run/WireLimit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogText.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#endif

TEST(JsonResultTest, HoldsEverythingOfTheRunAndReadsBack)
{
    TestParams params;
    params.port = "/dev/d\xC3\xB6r";
    params.sampleCount = 5;
    params.realtimeCommand = std::string("D\x01\xFF");
    params.realtimeLength = 3;
    params.interWriteDelay = 2;
    params.readByteTimeout = 9;
    TestResult result;
    result.droppedPacketCount = 1;
    result.receivedPacketCount = 3;
    result.emptyReadSum = 7;
    result.readByteSum = 10;
    result.packetPerSec = 29.54;
    RunRecord record;
    record.end = RunEnd::Interrupted;
    record.requestsSent = 4;
    record.emptyReadTable = {4, 2, 1};
    record.answerTimes.add(34000, 500, 2);
    record.answerTimes.add(35000, 0, 0);
    record.answerTimes.add(36000, 0, 0);
    record.baudRate = 57600;
    record.reader = RunReader::Prompt;
    record.result = result;
    const RunSummary summary{"9.8.7", "2026-12-15T10:48:23+01:00", "/logs/serialtest.txt", params, record};

    const nlohmann::json doc = nlohmann::json::parse(jsonResult(summary));
    EXPECT_EQ(doc["tool"], "serialtest");
    EXPECT_EQ(doc["version"], "9.8.7");
    EXPECT_EQ(doc["start"], "2026-12-15T10:48:23+01:00");
    EXPECT_EQ(doc["logFile"], "/logs/serialtest.txt");
    EXPECT_EQ(doc["parameters"]["port"], "/dev/d\xC3\xB6r");
    EXPECT_EQ(doc["parameters"]["sampleCount"], 5);
    EXPECT_EQ(doc["parameters"]["realtimeCommandHex"], "4401FF");
    EXPECT_EQ(doc["parameters"]["realtimeLength"], 3);
    EXPECT_EQ(doc["parameters"]["interWriteDelay"], 2);
    EXPECT_EQ(doc["parameters"]["readByteTimeout"], 9);
    EXPECT_EQ(doc["parameters"]["baudRate"], 57600);
    EXPECT_EQ(doc["parameters"]["reader"], "prompt");
    EXPECT_EQ(doc["end"], "interrupted");
    EXPECT_EQ(doc["interrupted"], true);
    EXPECT_EQ(doc["requestsSent"], 4);
    EXPECT_EQ(doc["result"]["droppedPacketCount"], 1);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 3);
    EXPECT_EQ(doc["result"]["emptyReadSum"], 7);
    EXPECT_EQ(doc["result"]["readByteSum"], 10);
    EXPECT_DOUBLE_EQ(doc["result"]["packetPerSec"].get<double>(), 29.54);
    // 3 request bytes and 3 answer bytes at 57600 baud, 10 bits each.
    EXPECT_DOUBLE_EQ(doc["result"]["wireLimitPerSec"].get<double>(), 960.0);
    EXPECT_DOUBLE_EQ(doc["result"]["ofWireLimit"].get<double>(), 29.54 / 960.0);
    EXPECT_EQ(doc["emptyReadTable"], nlohmann::json::array({4, 2, 1}));
    const nlohmann::json& times = doc["answerTime"];
    EXPECT_EQ(times["count"], 3);
    EXPECT_FALSE(times.contains("answersUs")) << "no per-answer list: the result stays bounded";
    EXPECT_DOUBLE_EQ(times["minMs"].get<double>(), 34.0);
    EXPECT_NEAR(times["medianMs"].get<double>(), 35.0, 35.0 * 0.001) << "three significant digits";
    EXPECT_DOUBLE_EQ(times["maxMs"].get<double>(), 36.0);
    EXPECT_DOUBLE_EQ(times["longestGap"]["ms"].get<double>(), 0.5);
    EXPECT_EQ(times["longestGap"]["beforeByte"], 2);
}

// The outages of a run that rode out its port going away: each with when, how long, why (text by the
// one rule) and whether it came back; the rate over the time the port was there beside the whole run's.
TEST(JsonResultTest, OutagesAndTheRateWhileThePortWasThere)
{
    TestParams params;
    params.realtimeCommand = "D";
    RunRecord record;
    record.end = RunEnd::PortLost;
    record.result.receivedPacketCount = 30;
    record.result.packetPerSec = 3.0;
    record.elapsedSeconds = 10.0;
    record.outages = {{1.5, 2.0, "Input/output error", true}, {6.0, 3.0, "Ger\xE4t weg", false}};
    const RunSummary summary{"1", "2026-12-15T10:48:23+01:00", "", params, record};
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(jsonResult(summary));
    EXPECT_EQ(doc["end"], "portLost");
    EXPECT_EQ(doc["outages"],
              nlohmann::ordered_json::parse(R"([{"t": 1.5, "seconds": 2.0, "reason": "Input/output error",
                                                 "back": true},
                                                {"t": 6.0, "seconds": 3.0, "reason": "Ger\ufffdt weg",
                                                 "reasonHex": "476572E47420776567", "back": false}])"));
    // 30 answers in the 5 s the port was there.
    EXPECT_DOUBLE_EQ(doc["result"]["packetPerSecPortPresent"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(doc["result"]["packetPerSec"].get<double>(), 3.0);

    // Without outages: an empty list, and the same rate twice.
    RunRecord plain;
    plain.end = RunEnd::Completed;
    plain.result.receivedPacketCount = 30;
    plain.result.packetPerSec = 3.0;
    plain.elapsedSeconds = 10.01;
    const nlohmann::json without =
        nlohmann::json::parse(jsonResult(RunSummary{"1", "2026-12-15T10:48:23+01:00", "", params, plain}));
    EXPECT_TRUE(without["outages"].is_array() && without["outages"].empty());
    EXPECT_DOUBLE_EQ(without["result"]["packetPerSecPortPresent"].get<double>(), 3.0);
}

// One rule for 8-bit text in every field: UTF-8 as it is; other bytes as U+FFFD, with the exact bytes in
// hex under the key with "Hex" added. With no timed answer every statistic is null, and the answers'
// times come last. No log file: logFile is null.
TEST(JsonResultTest, TextThatIsNotUtf8KeepsItsBytesAndNothingIsLeftOut)
{
    TestParams params;
    params.port = "/dev/d\xF6r";
    params.realtimeCommand = "D\xC3\xB6";
    TestResult result;
    result.receivedPacketCount = 3;
    RunRecord record;
    record.end = RunEnd::Completed;
    record.requestsSent = 3;
    record.adapterKnown = true;
    record.adapter.device = "/dev/ttyUSB0";
    record.adapter.product = "Caf\xE9";
    record.result = result;
    const RunSummary summary{"1", "2026-12-15T10:48:23+01:00", "", params, record};
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(jsonResult(summary));
    EXPECT_TRUE(doc["logFile"].is_null());
    EXPECT_EQ(doc["parameters"]["port"], "/dev/d\xEF\xBF\xBDr");
    EXPECT_EQ(doc["parameters"]["portHex"], "2F6465762F64F672");
    EXPECT_EQ(doc["parameters"]["realtimeCommand"], "D\xC3\xB6");
    EXPECT_EQ(doc["parameters"]["realtimeCommandHex"], "44C3B6");
    EXPECT_EQ(doc["adapter"]["device"], "/dev/ttyUSB0");
    EXPECT_FALSE(doc["adapter"].contains("deviceHex"));
    EXPECT_EQ(doc["adapter"]["product"], "Caf\xEF\xBF\xBD");
    EXPECT_EQ(doc["adapter"]["productHex"], "436166E9");

    const nlohmann::ordered_json& times = doc["answerTime"];
    std::vector<std::string> keys;
    for (auto it = times.begin(); it != times.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "minMs", "meanMs", "medianMs", "p90Ms", "p99Ms",
                                              "maxMs", "longestGap"}));
    EXPECT_EQ(times["count"], 0);
    for (const std::string& key : keys)
        EXPECT_TRUE(key == "count" || times[key].is_null()) << key;
}

TEST(JsonResultTest, AFileThatCannotBeWrittenGivesTheReason)
{
    std::string reason;
#ifndef _WIN32
    EXPECT_FALSE(writeResultFile("/dev/full", "{}\n", reason));
    EXPECT_EQ(reason, "No space left on device");
#endif
    EXPECT_FALSE(writeResultFile("/nonexistent-dir/result.json", "{}\n", reason));
#ifndef _WIN32
    EXPECT_EQ(reason, "No such file or directory");
#endif
    // One wording for one cause: the JSON result's reason is the chart's.
    std::string chartError;
    EXPECT_FALSE(writeFileAtomically("/nonexistent-dir/result.json", "{}\n", chartError));
    EXPECT_EQ(chartError, "cannot write /nonexistent-dir/result.json: " + reason);
}

// Before a run, each output is checked (on Windows as on Linux): a folder that does not exist, or a folder
// itself, cannot take it; a new file beside a long name can, and the check leaves nothing behind. Names up
// to 255 bytes are written.
TEST(JsonResultTest, AnOutputIsCheckedBeforeTheRunAndLongNamesWork)
{
    TempDir dir;
    std::string reason;
    EXPECT_FALSE(outputCanBeMade(dir.path() + "/nonexistent-dir/result.json", reason));
    EXPECT_FALSE(outputCanBeMade(dir.path(), reason));
    for (const std::size_t length : {std::size_t(245), std::size_t(255)})
    {
        SCOPED_TRACE(length);
        const std::string path = dir.path() + "/" + std::string(length - 5, 'r') + ".json";
        EXPECT_TRUE(outputCanBeMade(path, reason)) << reason;
        EXPECT_TRUE(readFile(path).empty()) << "the check makes no output";
        EXPECT_TRUE(writeResultFile(path, "{}\n", reason)) << reason;
        EXPECT_TRUE(writeResultFile(path, "{\"again\": 1}\n", reason)) << reason;
        EXPECT_EQ(readFile(path), "{\"again\": 1}\n");
        EXPECT_TRUE(outputCanBeMade(path, reason)) << reason;
    }
}

TEST(JsonResultTest, StartTimeIsIsoWithItsOffset)
{
    const std::string stamp = isoLocalTimeNow();
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_TRUE(stamp[19] == '+' || stamp[19] == '-') << stamp;
    EXPECT_EQ(stamp[22], ':') << stamp;
}

// rate / (10 * (request + answer bytes)); the request is the command up to its first NUL, as it is sent.
TEST(JsonResultTest, TheWireLimitIsTheLineRateOverTheBitsOfOneExchange)
{
    EXPECT_DOUBLE_EQ(wireLimitPerSec(19200, 1, 64), 19200.0 / 650.0);
    EXPECT_DOUBLE_EQ(wireLimitPerSec(115200, 1, 64), 115200.0 / 650.0);
    EXPECT_DOUBLE_EQ(wireLimitPerSec(57600, 2, 8), 576.0);
    EXPECT_DOUBLE_EQ(wireLimitPerSec(4800, 1, 0), 480.0);
    EXPECT_DOUBLE_EQ(wireLimitPerSec(19200, 0, 0), 0.0);

    TestParams params;
    params.realtimeCommand = std::string("AB\0CD", 5);
    params.realtimeLength = 62;
    TestResult result;
    result.packetPerSec = 14.0;
    RunRecord record;
    record.baudRate = 19200;
    const LinkFigures link = linkFigures(params, result, record);
    EXPECT_DOUBLE_EQ(link.wireLimitPerSec, 30.0);
    EXPECT_DOUBLE_EQ(link.ofWireLimit, 14.0 / 30.0);
    EXPECT_EQ(link.reader, RunReader::Sleep);
    params.realtimeCommand.clear();
    params.realtimeLength = 0;
    EXPECT_DOUBLE_EQ(linkFigures(params, result, record).ofWireLimit, 0.0);
}

#ifndef _WIN32
// A JSON stream that stops (a disk that fills, /dev/full, a reader that went away as `| head -2` does):
// said at once and once, and the file keeps only whole lines, each one object. A file size limit stands
// in for the full disk (the system takes the part of a write that fits, then nothing).
TEST(JsonStreamTest, AStreamThatStopsIsSaidAtOnceOnceAndKeepsOnlyWholeLines)
{
    TempDir tmp;
    const std::string file = tmp.path() + "/stream.jsonl";
    const struct Case
    {
        const char* name;
        std::string target;
        rlim_t limit; // bytes a file may hold; 0: no limit
        bool pipeWithoutReader;
    } cases[] = {{"a disk that fills", file, 1501, false},
                 {"a full device", "/dev/full", 0, false},
                 {"a reader that went away", "/dev/fd/9", 0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ChildResult child = runInChild(
            [&]
            {
                std::signal(SIGXFSZ, SIG_IGN);
                std::signal(SIGPIPE, SIG_IGN);
                int ends[2];
                if (c.pipeWithoutReader &&
                    (::pipe(ends) != 0 || ::dup2(ends[1], 9) < 0 || ::close(ends[0]) != 0))
                    std::exit(4);
                if (c.limit != 0)
                {
                    const rlimit limit{c.limit, RLIM_INFINITY};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                const TestParams params;
                const RunRecord record;
                const RunSummary summary{"1.0", "2026-12-15T10:48:23+01:00", "", params, record};
                LogCapture capture;
                JsonStream stream(summary);
                if (!stream.open(c.target))
                    std::exit(5);
                for (uint32_t i = 1; i <= 40; ++i)
                {
                    IntervalRecord interval;
                    interval.number = i;
                    interval.endSec = i * 0.5;
                    interval.sent = interval.received = 10;
                    const bool before = stream.written();
                    stream.intervalEnded(interval);
                    // Said with the interval that did not go, not at the end.
                    if (before && !stream.written() && capture.messages.size() != 1)
                        std::exit(6);
                }
                const LinkFigures link{};
                stream.runEnded(RunEndedEvent{params, record, link});
                if (stream.written() || capture.messages.size() != 1 ||
                    capture.messages[0].rfind("Cannot write the JSON stream to " + c.target + ": ", 0) != 0)
                    std::exit(7);
            });
        EXPECT_EQ(child.exitCode, 0) << child.stderrText;
    }
    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 1501u);
    EXPECT_EQ(text.back(), '\n') << text;
    for (const std::string& line : splitLines(text))
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}
#endif
