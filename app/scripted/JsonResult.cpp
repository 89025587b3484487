#include "app/scripted/JsonResult.h"

#include "app/judge/VerdictJson.h"
#include "app/run/WireLimit.h"
#include "app/schedule/ScheduleReport.h"
#include "platform/AtomicFile.h"
#include "util/HexText.h"
#include "util/Utf8.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
// Keys keep the order they are written in, so the document reads top down as the log does.
using json = nlohmann::ordered_json;

std::string hexOf(const std::string& bytes);

// The one rule for 8-bit text (ports, commands, paths) in JSON: text in valid UTF-8 is written as it is;
// in other text each byte that is no part of valid UTF-8 becomes U+FFFD, and the text's exact bytes
// follow in hex under the same key with "Hex" added. So a script reads every name as the program shows
// it and can still get back the bytes of one that is not UTF-8.
bool validUtf8(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size();)
    {
        const std::size_t start = i;
        // U+FFFD stands for a byte that is no UTF-8; a well-formed one in the text takes three.
        if (nextUtf8Char(bytes, i) == 0xfffd && i - start != 3)
            return false;
    }
    return true;
}

std::string shown(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size();)
        appendUtf8(text, nextUtf8Char(bytes, i));
    return text;
}

// Adds key with the text by the rule above (and keyHex when the text is not UTF-8).
template <typename Json> void addText(Json& object, const char* key, const std::string& bytes)
{
    object[key] = shown(bytes);
    if (!validUtf8(bytes))
        object[std::string(key) + "Hex"] = hexOf(bytes);
}

// The JSON result writes its hex in upper case.
std::string hexOf(const std::string& bytes)
{
    return hexText(bytes, HexCase::Upper);
}

json parametersOf(const TestParams& p, const LinkFigures& link)
{
    json doc = json::object();
    addText(doc, "port", p.port);
    doc["sampleCount"] = p.sampleCount;
    doc["interWriteDelay"] = p.interWriteDelay;
    doc["readByteTimeout"] = p.readByteTimeout;
    doc["realtimeLength"] = p.realtimeLength;
    doc["realtimeCommand"] = shown(p.realtimeCommand);
    // Always there, whatever the command's bytes: it is the request as it goes on the wire.
    doc["realtimeCommandHex"] = hexOf(p.realtimeCommand);
    doc["baudRate"] = link.baudRate;
    doc["reader"] = readerName(link.reader);
    doc["resync"] = link.step.resync;
    return doc;
}

json resultOf(const RunRecord& record, const LinkFigures& link)
{
    const StepCounts& step = link.step;
    const TestResult& r = record.result;
    return {{"droppedPacketCount", r.droppedPacketCount},
            {"receivedPacketCount", r.receivedPacketCount},
            {"emptyReadSum", r.emptyReadSum},
            {"readByteSum", r.readByteSum},
            {"packetPerSec", r.packetPerSec},
            {"packetPerSecPortPresent", packetPerSecPortPresent(record)},
            {"wireLimitPerSec", link.wireLimitPerSec},
            {"ofWireLimit", link.ofWireLimit},
            {"wireLimitApplies", link.wireLimitApplies},
            {"outOfStep", step.outOfStep},
            {"discardedBytes", step.discardedBytes},
            {"lateAnswers", step.lateAnswers},
            {"longestLateMs", static_cast<double>(step.longestLateUs) / 1000.0},
            {"budgetForLateAnswers", step.lateAnswers != 0 ? json(step.budgetForLate) : json(nullptr)},
            {"quietEmptyReads", step.quietEmptyReads},
            {"shiftedAnswers", step.shiftedAnswers},
            {"deviceSendsUnasked", link.deviceSendsUnasked}};
}

// Each time the port was gone: when (seconds since the start), for how long, why, and whether it came
// back (the last one of a run that ended on it did not).
json outagesOf(const RunRecord& record)
{
    json list = json::array();
    for (const Outage& outage : record.outages)
    {
        json item = {{"t", outage.t}, {"seconds", outage.seconds}};
        addText(item, "reason", outage.reason);
        item["back"] = outage.back;
        list.push_back(item);
    }
    return list;
}

// With no timed answer the statistics are null (not left out), so every key is always there.
json answerTimeOf(const AnswerTimes& times)
{
    const AnswerTimes::Summary s = times.summary();
    const auto ms = [](double us) { return us / 1000.0; };
    const bool any = s.count != 0;
    const auto stat = [&](double us) { return any ? json(ms(us)) : json(nullptr); };
    json doc = {{"count", s.count},
                {"minMs", stat(static_cast<double>(s.minUs))},
                {"meanMs", stat(s.meanUs)},
                {"medianMs", stat(s.medianUs)},
                {"p90Ms", stat(static_cast<double>(s.p90Us))},
                {"p99Ms", stat(static_cast<double>(s.p99Us))},
                {"maxMs", stat(static_cast<double>(s.maxUs))}};
    doc["longestGap"] = any && s.gapPosition != 0 ? json{{"ms", ms(static_cast<double>(s.longestGapUs))},
                                                         {"beforeByte", s.gapPosition},
                                                         {"answer", s.gapAnswer}}
                                                  : json(nullptr);
    return doc;
}

json lineErrorCounts(bool counted, const LineErrorCounts& e);

// The driver's error counters over the run, or null where it keeps none.
json lineErrorsOf(const RunRecord& record)
{
    return lineErrorCounts(record.lineErrorsCounted, record.lineErrors);
}

json intervalOf(const IntervalRecord& i)
{
    const bool any = i.received != 0;
    json doc = {{"number", i.number},
                {"t", i.endSec},
                {"sent", i.sent},
                {"received", i.received},
                {"dropped", i.dropped}};
    doc["answerMs"] = any ? json{{"min", i.minMs}, {"median", i.medianMs}, {"p99", i.p99Ms}, {"max", i.maxMs}}
                          : json(nullptr);
    doc["emptyReads"] = i.emptyReads;
    doc["lineErrors"] = lineErrorCounts(i.lineErrorsCounted, i.lineErrorKinds);
    doc["outOfStep"] = i.outOfStep;
    doc["discardedBytes"] = i.discardedBytes;
    doc["lateAnswers"] = i.lateAnswers;
    doc["quietEmptyReads"] = i.quietEmptyReads;
    // The port's time gone within the interval (--reopen), and when that outage began; null for none.
    doc["outage"] = i.outage ? json{{"seconds", i.outageSec}, {"start", i.outageStartSec}} : json(nullptr);
    // A run on a schedule (--rate): the interval's slots, missed slots, latency and staleness.
    if (i.scheduled)
        doc.update(scheduleIntervalJson(i.schedule));
    return doc;
}

json intervalsOf(const RunRecord& record)
{
    json list = json::array();
    for (const IntervalRecord& i : record.intervals)
        list.push_back(intervalOf(i));
    return list;
}

json lineErrorCounts(bool counted, const LineErrorCounts& e)
{
    if (!counted)
        return json(nullptr);
    return {{"frame", e.frame},
            {"overrun", e.overrun},
            {"parity", e.parity},
            {"break", e.brk},
            {"bufferOverrun", e.bufferOverrun}};
}

json portOf(const PortInfo& port)
{
    json doc = json::object();
    addText(doc, "device", port.device);
    addText(doc, "byId", port.byId);
    addText(doc, "driver", port.driver);
    addText(doc, "vendorId", port.vendorId);
    addText(doc, "productId", port.productId);
    addText(doc, "manufacturer", port.manufacturer);
    addText(doc, "product", port.product);
    addText(doc, "serialNumber", port.serialNumber);
    doc["latencyTimerMs"] = port.latencyTimerMs >= 0 ? json(port.latencyTimerMs) : json(nullptr);
    addText(doc, "latencyTimerPath", port.latencyTimerPath);
    return doc;
}

std::string dumped(const json& doc)
{
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
json resultDocument(const RunSummary& run, const TestParams& params, const RunRecord& record,
                    const LinkFigures& link)
{
    json doc = {{"schemaVersion", jsonSchemaVersion},
                {"tool", "serialtest"},
                {"version", run.version},
                {"start", run.startTime}};
    if (run.logFile.empty())
        doc["logFile"] = nullptr;
    else
        addText(doc, "logFile", run.logFile);
    doc["parameters"] = parametersOf(params, link);
    doc["end"] = runEndName(record.end);
    doc["interrupted"] = record.end == RunEnd::Interrupted;
    doc["requestsSent"] = record.requestsSent;
    doc["result"] = resultOf(record, link);
    doc["emptyReadTable"] = record.emptyReadTable;
    doc["answerTime"] = answerTimeOf(record.answerTimes);
    doc["lineErrors"] = lineErrorsOf(record);
    doc["outages"] = outagesOf(record);
    doc["adapter"] = record.adapterKnown ? portOf(record.adapter) : json(nullptr);
    doc["elapsedSec"] = record.elapsedSeconds;
    doc["intervals"] = intervalsOf(record);
    if (run.verdict != nullptr && !run.verdict->outcomes.empty())
        doc["verdict"] = verdictJson(*run.verdict);
    // Only for a run on a schedule (--rate): a run without one writes what it always wrote.
    if (record.scheduled)
        doc["schedule"] = scheduleJson(record.schedule);
    return doc;
}

json resultDocument(const RunSummary& run)
{
    return resultDocument(run, run.params, run.record,
                          linkFigures(run.params, run.record.result, run.record));
}

json resultDocument(const RunSummary& about, const RunEndedEvent& run)
{
    return resultDocument(about, run.params, run.record, run.link);
}

std::string asLine(const json& document)
{
    json line = {{"type", "result"}};
    line.update(document);
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace

std::string jsonPortList(const std::vector<PortInfo>& ports)
{
    json list = json::array();
    for (const PortInfo& port : ports)
        list.push_back(portOf(port));
    return dumped(list);
}

std::string jsonResult(const RunSummary& run)
{
    return dumped(resultDocument(run));
}

std::string jsonResult(const RunSummary& about, const RunEndedEvent& run)
{
    return dumped(resultDocument(about, run));
}

std::string jsonIntervalLine(const IntervalRecord& interval)
{
    json line = {{"type", "interval"}, {"schemaVersion", jsonSchemaVersion}};
    line.update(intervalOf(interval));
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string jsonResultLine(const RunSummary& run)
{
    return asLine(resultDocument(run));
}

std::string jsonResultLine(const RunSummary& about, const RunEndedEvent& run)
{
    return asLine(resultDocument(about, run));
}

bool writeResultFile(const std::string& path, const std::string& text, std::string& reason)
{
    // A file goes through the output writer: never half written, nothing destroyed at its path.
    if (path != "-")
        return writeOutputFile(path, text, reason);
    errno = 0;
    const bool ok =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!ok)
        reason = std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

std::string isoLocalTimeNow()
{
    // "%z" gives +hhmm; ISO 8601's extended form wants +hh:mm.
    const std::string stamp(wxDateTime::Now().Format(wxT("%Y-%m-%dT%H:%M:%S%z")).utf8_str());
    if (stamp.size() < 5)
        return stamp;
    return stamp.substr(0, stamp.size() - 2) + ":" + stamp.substr(stamp.size() - 2);
}
