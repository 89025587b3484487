// The JSON result read back with the same library, and its file written or refused with a reason.
#include "app/JsonResult.h"
#include "app/WireLimit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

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
    const RunSummary summary{"9.8.7", "2026-12-15T10:48:23+01:00", "/logs/serialtest.txt", &params, &result,
                             &record};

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
    EXPECT_EQ(times["answersUs"], nlohmann::json::array({34000, 35000, 36000}));
    EXPECT_DOUBLE_EQ(times["minMs"].get<double>(), 34.0);
    EXPECT_DOUBLE_EQ(times["medianMs"].get<double>(), 35.0);
    EXPECT_DOUBLE_EQ(times["maxMs"].get<double>(), 36.0);
    EXPECT_DOUBLE_EQ(times["longestGap"]["ms"].get<double>(), 0.5);
    EXPECT_EQ(times["longestGap"]["beforeByte"], 2);
}

TEST(JsonResultTest, AFileThatCannotBeWrittenGivesTheReason)
{
    std::string reason;
#ifndef _WIN32
    EXPECT_FALSE(writeResultFile("/dev/full", "{}\n", reason));
    EXPECT_EQ(reason, "No space left on device");
#endif
    EXPECT_FALSE(writeResultFile("/nonexistent-dir/result.json", "{}\n", reason));
    EXPECT_EQ(reason, "No such file or directory");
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
