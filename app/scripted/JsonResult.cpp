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
    // How many of the run's intervals in a row this entry stands for (a long run's are joined in pairs).
    doc["joined"] = i.joined;
    return doc;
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
    // A run bounded by time says its bound beside the count, which is then the largest there is.
    if (record.durationMs != 0)
        doc["parameters"]["durationSec"] = static_cast<double>(record.durationMs) / 1000.0;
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
    // The intervals in all; the entries of "intervals" stand for them all (each for "joined" of them).
    doc["intervalCount"] = record.intervals.count();
    doc["intervals"] = nullptr; // written entry by entry (DocumentWriter)
    if (run.verdict != nullptr && !run.verdict->outcomes.empty())
        doc["verdict"] = verdictJson(*run.verdict);
    if (run.diagnosis != nullptr)
        doc["diagnosis"] = diagnosisJson(*run.diagnosis);
    // Only for a run on a schedule (--rate): a run without one writes what it always wrote.
    if (record.scheduled)
        doc["schedule"] = scheduleJson(record.schedule);
    return doc;
}

// A result document written a part at a time to put: each top-level value dumped on its own, the
// intervals one entry at a time, in the layout a whole document's dump has (indent 2, or one line). So the
// whole never exists in memory, as a tree or as text; pieces go out in blocks of about 64 KiB.
class DocumentWriter
{
public:
    DocumentWriter(const OutputPut& put, bool oneLine) : put(put), oneLine(oneLine) {}

    bool write(const json& head, const KeptIntervals& intervals, bool typed)
    {
        text = "{";
        if (typed)
            member("type", json("result"));
        for (const auto& item : head.items())
        {
            if (item.key() != "intervals")
                member(item.key(), item.value());
            else if (!entries(intervals))
                return false;
        }
        text += oneLine ? "}\n" : "\n}\n";
        return flush();
    }

private:
    std::string dumped(const json& value, const char* indent) const
    {
        std::string out = value.dump(oneLine ? -1 : 2, ' ', false, json::error_handler_t::replace);
        if (oneLine)
            return out;
        // Nested: every line after the first moves in by the depth (JSON text holds no raw line feed).
        std::string nested;
        for (const char c : out)
            nested += c == '\n' ? std::string("\n") + indent : std::string(1, c);
        return nested;
    }

    void name(const std::string& key)
    {
        text += (first ? "" : ",") + std::string(oneLine ? "" : "\n  ") + json(key).dump() +
                (oneLine ? ":" : ": ");
        first = false;
    }

    void member(const std::string& key, const json& value)
    {
        name(key);
        text += dumped(value, "  ");
    }

    bool entries(const KeptIntervals& intervals)
    {
        name("intervals");
        if (intervals.empty())
        {
            text += "[]";
            return true;
        }
        text += "[";
        for (std::size_t k = 0; k < intervals.size(); ++k)
        {
            text += std::string(k == 0 ? "" : ",") + (oneLine ? "" : "\n    ");
            text += dumped(intervalOf(intervals[k]), "    ");
            if (text.size() >= 65536 && !flush())
                return false;
        }
        text += oneLine ? "]" : "\n  ]";
        return true;
    }

    bool flush()
    {
        const bool ok = text.empty() || put(text);
        text.clear();
        return ok;
    }

    const OutputPut& put;
    const bool oneLine;
    std::string text;
    bool first = true;
};

json headOf(const RunSummary& run)
{
    return resultDocument(run, run.params, run.record,
                          linkFigures(run.params, run.record.result, run.record));
}

std::string written(const RunRecord& record, const json& head, bool oneLine)
{
    std::string text;
    const OutputPut put = [&text](const std::string& piece)
    {
        text += piece;
        return true;
    };
    DocumentWriter(put, oneLine).write(head, record.intervals, oneLine);
    return text;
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
    return written(run.record, headOf(run), false);
}

std::string jsonResult(const RunSummary& about, const RunEndedEvent& run)
{
    return written(run.record, resultDocument(about, run.params, run.record, run.link), false);
}

bool writeJsonResult(const std::string& path, const RunSummary& about, const RunEndedEvent& run,
                     std::string& reason)
{
    const json head = resultDocument(about, run.params, run.record, run.link);
    const OutputPieces pieces = [&](const OutputPut& put)
    { return DocumentWriter(put, false).write(head, run.record.intervals, false); };
    if (path != "-")
        return writeOutputFile(path, pieces, reason);
    errno = 0;
    const bool ok = pieces([](const std::string& piece)
                           { return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size(); }) &&
                    std::fflush(stdout) == 0;
    if (!ok)
        reason = std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

std::string jsonIntervalLine(const IntervalRecord& interval)
{
    json line = {{"type", "interval"}, {"schemaVersion", jsonSchemaVersion}};
    line.update(intervalOf(interval));
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string jsonResultLine(const RunSummary& run)
{
    return written(run.record, headOf(run), true);
}

std::string jsonResultLine(const RunSummary& about, const RunEndedEvent& run)
{
    return written(run.record, resultDocument(about, run.params, run.record, run.link), true);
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
