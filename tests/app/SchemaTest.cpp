// The JSON result and the stream hold to their schemas (docs/schema), judged by a real validator, and the
// fields of version 1 stay: a field can be added, never renamed or dropped.
#include "app/judge/VerdictJson.h"
#include "app/scripted/JsonResult.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SchemaCheck.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;

// The fields of version 1, by path: "a.b" a field of an object, "a[].b" one of each element of an array.
// Each is required where it stands (null allowed where the schema says so). Only ever add to this list.
const char* const resultFieldsV1[] = {
    "schemaVersion",
    "tool",
    "version",
    "start",
    "logFile",
    "parameters.port",
    "parameters.sampleCount",
    "parameters.interWriteDelay",
    "parameters.readByteTimeout",
    "parameters.realtimeLength",
    "parameters.realtimeCommand",
    "parameters.realtimeCommandHex",
    "parameters.baudRate",
    "parameters.reader",
    "parameters.resync",
    "end",
    "interrupted",
    "requestsSent",
    "result.droppedPacketCount",
    "result.receivedPacketCount",
    "result.emptyReadSum",
    "result.readByteSum",
    "result.packetPerSec",
    "result.packetPerSecPortPresent",
    "result.wireLimitPerSec",
    "result.ofWireLimit",
    "result.wireLimitApplies",
    "result.outOfStep",
    "result.discardedBytes",
    "result.lateAnswers",
    "result.longestLateMs",
    "result.budgetForLateAnswers",
    "result.quietEmptyReads",
    "emptyReadTable",
    "answerTime.count",
    "answerTime.minMs",
    "answerTime.meanMs",
    "answerTime.medianMs",
    "answerTime.p90Ms",
    "answerTime.p99Ms",
    "answerTime.maxMs",
    "answerTime.longestGap.ms",
    "answerTime.longestGap.beforeByte",
    "answerTime.longestGap.answer",
    "lineErrors.frame",
    "lineErrors.overrun",
    "lineErrors.parity",
    "lineErrors.break",
    "lineErrors.bufferOverrun",
    "outages[].t",
    "outages[].seconds",
    "outages[].reason",
    "outages[].back",
    "adapter.device",
    "adapter.byId",
    "adapter.driver",
    "adapter.vendorId",
    "adapter.productId",
    "adapter.manufacturer",
    "adapter.product",
    "adapter.serialNumber",
    "adapter.latencyTimerMs",
    "adapter.latencyTimerPath",
    "elapsedSec",
    "intervals[].number",
    "intervals[].t",
    "intervals[].sent",
    "intervals[].received",
    "intervals[].dropped",
    "intervals[].answerMs.min",
    "intervals[].answerMs.median",
    "intervals[].answerMs.p99",
    "intervals[].answerMs.max",
    "intervals[].emptyReads",
    "intervals[].lineErrors.frame",
    "intervals[].lineErrors.overrun",
    "intervals[].lineErrors.parity",
    "intervals[].lineErrors.break",
    "intervals[].lineErrors.bufferOverrun",
    "intervals[].outOfStep",
    "intervals[].discardedBytes",
    "intervals[].lateAnswers",
    "intervals[].quietEmptyReads",
    "intervals[].outage.seconds",
    "intervals[].outage.start",
    // Present only in a run given limits (or one that received no answer); inside it every field is
    // required.
    "verdict?.pass",
    "verdict?.limits[].name",
    "verdict?.limits[].limit",
    "verdict?.limits[].bound",
    "verdict?.limits[].unit",
    "verdict?.limits[].atMost",
    "verdict?.limits[].measured",
    "verdict?.limits[].held",
    "verdict?.firstBrokenAt",
};

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path)
    {
        if (c == '.')
        {
            parts.push_back(part);
            part.clear();
        }
        else
            part += c;
    }
    parts.push_back(part);
    return parts;
}

// The schema a "$ref" of the result schema names (all its references are absolute).
const json& resolved(const json& schema, const json& root)
{
    if (schema.contains("$ref"))
    {
        const std::string ref = schema["$ref"];
        const std::string prefix = "urn:serialtest:schema:result#/$defs/";
        if (ref.rfind(prefix, 0) == 0)
            return root["$defs"][ref.substr(prefix.size())];
        if (ref == "urn:serialtest:schema:result")
            return root;
    }
    if (schema.contains("anyOf"))
        for (const json& option : schema["anyOf"])
            if (option.contains("$ref") || option.contains("properties"))
                return resolved(option, root);
    return schema;
}

bool contains(const json& list, const std::string& name)
{
    for (const json& item : list)
        if (item == name)
            return true;
    return false;
}

// Why the path is not a field of the schema required where it stands; empty when it is.
std::string notInSchema(const std::string& path, const json& root)
{
    const json* at = &root;
    for (std::string part : split(path))
    {
        const bool optional = !part.empty() && part.back() == '?';
        const bool array = part.size() > 2 && part.compare(part.size() - 2, 2, "[]") == 0;
        part = part.substr(0, part.size() - (optional ? 1 : 0) - (array ? 2 : 0));
        const json& object = resolved(*at, root);
        if (!object.contains("properties") || !object["properties"].contains(part))
            return part + " is not in the schema";
        if (!optional && !(object.contains("required") && contains(object["required"], part)))
            return part + " is not required";
        at = &resolved(object["properties"][part], root);
        if (array)
        {
            if (!at->contains("items"))
                return part + " is not an array";
            at = &resolved((*at)["items"], root);
        }
    }
    return std::string();
}

// Whether an output has the path (a null on the way ends it: the schema allows that null).
bool hasPath(const json& doc, const std::vector<std::string>& parts, std::size_t from = 0)
{
    if (from == parts.size() || doc.is_null())
        return true;
    std::string part = parts[from];
    const bool optional = !part.empty() && part.back() == '?';
    const bool array = part.size() > 2 && part.compare(part.size() - 2, 2, "[]") == 0;
    part = part.substr(0, part.size() - (optional ? 1 : 0) - (array ? 2 : 0));
    if (!doc.is_object() || !doc.contains(part))
        return optional;
    if (!array)
        return hasPath(doc[part], parts, from + 1);
    for (const json& item : doc[part])
        if (!hasPath(item, parts, from + 1))
            return false;
    return true;
}

// serialtest against the simulator, with its JSON written to path.
ProgramRun runWithJson(const std::vector<std::string>& simulator, std::vector<std::string> arguments,
                       const std::string& link)
{
    Simulator sim(simulator);
    EXPECT_FALSE(sim.device().empty());
    ProgramRunOptions options;
    options.arguments = {"-p", link.empty() ? sim.device() : link};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.keepInputOpen = true;
    return runProgram(options);
}

std::vector<json> linesOf(const std::string& text)
{
    std::vector<json> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        objects.push_back(json::parse(line, nullptr, false));
    return objects;
}
} // namespace

// Runs that reach every part of the format: answers and drops, an outage (--reopen), none sent, a port
// that does not open. Each writes its result and, run again, its stream; both hold to their schemas.
TEST(SchemaTest, TheOutputsOfRealRunsHoldToTheirSchemas)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> simulator;
        std::vector<std::string> arguments;
        bool link;        // the port is the simulator's link (it vanishes and comes back behind it)
        bool portMissing; // the result of a run that never took place is written too
    };
    const Case cases[] = {
        {"answers and drops",
         {"--baud", "115200", "--drop", "5"},
         {"-r", "115200", "-n", "40", "--interval", "200ms"},
         false,
         false},
        {"an outage ridden out",
         {"--baud", "115200", "--vanish", "10:0.5"},
         {"-r", "115200", "-n", "30", "--interval", "200ms", "--reopen"},
         true,
         false},
        {"none sent", {"--baud", "115200"}, {"-r", "115200", "-n", "0"}, false, false},
        {"no answer",
         {"--baud", "115200", "--command", "X"},
         {"-r", "115200", "-n", "3", "-b", "4"},
         false,
         false},
        {"a port that does not open", {}, {"-n", "5"}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const bool stream : {false, true})
        {
            const TempDir tmp;
            const std::string path = tmp.path() + (stream ? "/run.jsonl" : "/result.json");
            std::vector<std::string> simulator = c.simulator;
            std::string link;
            if (c.link)
            {
                link = tmp.path() + "/ecu";
                simulator.insert(simulator.end(), {"--link", link});
            }
            if (c.portMissing)
                link = tmp.path() + "/no-such-port";
            std::vector<std::string> arguments = c.arguments;
            arguments.insert(arguments.end(), {"-j", path, "-q"});
            const ProgramRun run = runWithJson(simulator, arguments, link);
            ASSERT_TRUE(run.finished) << run.err;
            const std::string text = readFile(path);
            ASSERT_FALSE(text.empty()) << run.err;
            const SchemaCheck check =
                checkAgainstSchema(stream ? SchemaKind::Stream : SchemaKind::Result, text);
            ASSERT_TRUE(check.ran) << check.messages;
            EXPECT_TRUE(check.valid) << check.messages << "\n" << text;
            if (c.link && !stream)
            {
                EXPECT_FALSE(json::parse(text)["outages"].empty()) << text;
            }
        }
    }
}

// What the runs above cannot reach (a known adapter, counted line errors, text that is not UTF-8, a
// verdict), from the result writer itself.
TEST(SchemaTest, AResultFromEveryCornerOfTheRecordHoldsToTheSchema)
{
    TestParams params;
    params.port = "/dev/tty\xFF";
    params.sampleCount = 4;
    params.realtimeCommand = "D";
    params.realtimeLength = 3;
    RunRecord record;
    record.end = RunEnd::PortLost;
    record.requestsSent = 4;
    record.result.receivedPacketCount = 3;
    record.result.droppedPacketCount = 1;
    record.emptyReadTable = {1, 0, 0};
    record.answerTimes.add(34000, 500, 2);
    record.adapterKnown = true;
    record.adapter.device = "/dev/ttyUSB0";
    record.adapter.driver = "ftdi_sio";
    record.adapter.vendorId = "0403";
    record.adapter.productId = "6001";
    record.adapter.latencyTimerMs = 16;
    record.lineErrorsCounted = true;
    record.lineErrors.frame = 2;
    record.outages.push_back({1.5, 2.25, "Input/output error", false});
    IntervalRecord interval;
    interval.number = 1;
    interval.endSec = 1.0;
    interval.sent = 4;
    interval.received = 3;
    interval.dropped = 1;
    interval.lineErrorsCounted = true;
    interval.lineErrorKinds.frame = 2;
    interval.outage = true;
    interval.outageSec = 0.5;
    interval.outageStartSec = 1.5;
    record.intervals.push_back(interval);
    const RunSummary summary{"1.1.0", "2026-12-15T10:48:23+01:00", "", params, record};

    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(jsonResult(summary));
    Limits limits;
    std::string error;
    ASSERT_TRUE(limits.add("p99=40ms", error));
    ASSERT_TRUE(limits.add("lineErrors=0", error));
    RunFigures figures;
    figures.sent = 4;
    figures.received = 3;
    figures.timedAnswers = 3;
    figures.p99Ms = 34;
    Verdict verdict = judgeRun(limits, figures);
    verdict.firstBrokenAtSec = 1.0;
    doc["verdict"] = verdictJson(verdict);
    const SchemaCheck check = checkAgainstSchema(SchemaKind::Result, doc.dump(2));
    ASSERT_TRUE(check.ran) << check.messages;
    EXPECT_TRUE(check.valid) << check.messages << "\n" << doc.dump(2);

    const std::string lines = jsonIntervalLine(interval) + jsonResultLine(summary);
    const SchemaCheck streamCheck = checkAgainstSchema(SchemaKind::Stream, lines);
    EXPECT_TRUE(streamCheck.valid) << streamCheck.messages << "\n" << lines;
}

// The validator is real: what breaks the format is refused, a field only added is not.
TEST(SchemaTest, WhatBreaksTheFormatIsRefused)
{
    RunRecord record;
    record.end = RunEnd::Completed;
    record.requestsSent = 1;
    record.result.receivedPacketCount = 1;
    record.answerTimes.add(34000, 0, 0);
    IntervalRecord interval;
    interval.number = 1;
    interval.sent = 1;
    interval.received = 1;
    record.intervals.push_back(interval);
    const RunSummary summary{"1.1.0", "2026-12-15T10:48:23+01:00", "/logs/serialtest.txt", TestParams(),
                             record};
    const std::string valid = jsonResult(summary);
    ASSERT_TRUE(checkAgainstSchema(SchemaKind::Result, valid).valid)
        << checkAgainstSchema(SchemaKind::Result, valid).messages;

    struct Case
    {
        const char* what;
        const char* pointer; // the value changed
        json value;          // null with drop: the field is removed
        bool drop;
        bool valid;
    };
    const Case cases[] = {
        {"a field dropped", "/result/outOfStep", nullptr, true, false},
        {"a field renamed (dropped)", "/requestsSent", nullptr, true, false},
        {"a count that is text", "/requestsSent", "1", false, false},
        {"an end not of the format", "/end", "finished", false, false},
        {"an interval's answer time that is text", "/intervals/0/answerMs", json{{"min", "a"}}, false, false},
        {"null where the format has none", "/parameters", nullptr, false, false},
        {"a field added", "/result/newFigure", 3, false, true},
        {"a field added in an interval", "/intervals/0/newFigure", "x", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        json doc = json::parse(valid);
        const json::json_pointer pointer(c.pointer);
        if (c.drop)
            doc[pointer.parent_pointer()].erase(pointer.back());
        else
            doc[pointer] = c.value;
        const SchemaCheck check = checkAgainstSchema(SchemaKind::Result, doc.dump());
        ASSERT_TRUE(check.ran) << check.messages;
        EXPECT_EQ(check.valid, c.valid) << check.messages;
    }
    // A stream line of a type the format does not have.
    const SchemaCheck unknown = checkAgainstSchema(SchemaKind::Stream, "{\"type\":\"progress\",\"t\":1}\n");
    EXPECT_TRUE(unknown.ran);
    EXPECT_FALSE(unknown.valid);
}

// Version 1's fields stay in the schema, required where they stand, and in what serialtest writes.
TEST(SchemaTest, TheFieldsOfVersionOneStay)
{
    const json result = json::parse(schemaText(SchemaKind::Result));
    for (const char* path : resultFieldsV1)
        EXPECT_EQ(notInSchema(path, result), "") << path;
    const json stream = json::parse(schemaText(SchemaKind::Stream));
    EXPECT_TRUE(contains(stream["required"], "type"));
    EXPECT_TRUE(contains(stream["required"], "schemaVersion"));
    EXPECT_EQ(stream["properties"]["schemaVersion"]["const"], 1);
    EXPECT_EQ(result["properties"]["schemaVersion"]["const"], 1);

    // A real run's result and stream have every field (where the path is not cut short by a null).
    const TempDir tmp;
    const std::string resultPath = tmp.path() + "/result.json";
    const std::string streamPath = tmp.path() + "/run.jsonl";
    ASSERT_TRUE(runWithJson({"--baud", "115200", "--drop", "4"},
                            {"-r", "115200", "-n", "20", "--interval", "200ms", "-j", resultPath, "-q"}, "")
                    .finished);
    ASSERT_TRUE(runWithJson({"--baud", "115200", "--drop", "4"},
                            {"-r", "115200", "-n", "20", "--interval", "200ms", "-j", streamPath, "-q"}, "")
                    .finished);
    json doc = json::parse(readFile(resultPath));
    const std::vector<json> lines = linesOf(readFile(streamPath));
    ASSERT_GE(lines.size(), 2u);
    if (!schemaVersionWritten)
        doc["schemaVersion"] = 1;
    for (const char* path : resultFieldsV1)
    {
        EXPECT_TRUE(hasPath(doc, split(path))) << path;
        if (std::string(path).rfind("schemaVersion", 0) != 0 || schemaVersionWritten)
        {
            EXPECT_TRUE(hasPath(lines.back(), split(path))) << "stream result: " << path;
        }
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i]["type"], "interval");
        for (const char* path : resultFieldsV1)
        {
            const std::string p = path;
            if (p.rfind("intervals[].", 0) == 0)
            {
                EXPECT_TRUE(hasPath(lines[i], split(p.substr(12)))) << p;
            }
        }
    }
    EXPECT_EQ(lines.back()["type"], "result");
}
