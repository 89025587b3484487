/*
 * Turns a port list or a finished run into indented JSON text and writes such a text to a file or
 * to standard output. Small helpers each turn one struct into one part of the document;
 * jsonPortList and jsonResult put the parts together and end in the same formatting step. Building
 * and writing are separate: writeResultFile takes ready text and knows nothing of its content.
 * Failures to write come back as false with a reason, so the caller chooses where to report them.
 */
#include "app/JsonResult.h"

#include "comm/UnicodeHelper.h"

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

// 8-bit text as a JSON string: it reads as the program shows it (UTF-8; a byte that is no part of valid
// UTF-8 keeps a character of its own).
std::string shown(const std::string& bytes)
{
    return std::string(UnicodeHelper::fromByteString(bytes.c_str()).utf8_str());
}

// Two upper-case digits for each byte, the high half first: the command "D" (0x44) gives "44". An
// empty text gives an empty string.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The bytes are taken as unsigned: where char is signed, one from 0x80 up would be negative
    // and index outside digits.
    for (const unsigned char b : bytes)
    {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

const char* endName(RunEnd end)
{
    switch (end)
    {
    case RunEnd::Completed:
        return "completed";
    case RunEnd::Interrupted:
        return "interrupted";
    case RunEnd::EndedOnErrors:
        return "endedOnErrors";
    case RunEnd::PortNotOpened:
        return "portNotOpened";
    case RunEnd::LengthRefused:
        return "lengthRefused";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when an enumerator is added without a name here.
    return "unknown";
}

// The command goes in twice: once as readable text, once as hex digits that give the byte values
// whatever characters they are shown as.
json parametersOf(const TestParams& p)
{
    return {{"port", shown(p.port)},
            {"sampleCount", p.sampleCount},
            {"interWriteDelay", p.interWriteDelay},
            {"readByteTimeout", p.readByteTimeout},
            {"realtimeLength", p.realtimeLength},
            {"realtimeCommand", shown(p.realtimeCommand)},
            {"realtimeCommandHex", hexOf(p.realtimeCommand)}};
}

json resultOf(const TestResult& r)
{
    return {{"droppedPacketCount", r.droppedPacketCount},
            {"receivedPacketCount", r.receivedPacketCount},
            {"emptyReadSum", r.emptyReadSum},
            {"readByteSum", r.readByteSum},
            {"packetPerSec", r.packetPerSec}};
}

// The times are kept in microseconds; the single answers stay so, while the summary values are
// divided to milliseconds, 1500 becoming 1.5.
json answerTimeOf(const AnswerTimes& times)
{
    const AnswerTimes::Summary s = times.summary();
    const auto ms = [](double us) { return us / 1000.0; };
    json doc = {{"count", s.count}, {"answersUs", times.times()}};
    // Without answers there is nothing to summarise: the keys for minimum, mean and percentiles
    // are then absent, not zero.
    if (s.count == 0)
        return doc;
    doc["minMs"] = ms(static_cast<double>(s.minUs));
    doc["meanMs"] = ms(s.meanUs);
    doc["medianMs"] = ms(s.medianUs);
    doc["p90Ms"] = ms(static_cast<double>(s.p90Us));
    doc["p99Ms"] = ms(static_cast<double>(s.p99Us));
    doc["maxMs"] = ms(static_cast<double>(s.maxUs));
    // Position 0 stands for no gap, so the whole longestGap object is left out then.
    if (s.gapPosition != 0)
        doc["longestGap"] = {{"ms", ms(static_cast<double>(s.longestGapUs))},
                             {"beforeByte", s.gapPosition},
                             {"answer", s.gapAnswer}};
    return doc;
}
// The driver's error counters over the run, or null where it keeps none.
json lineErrorsOf(const RunRecord& record)
{
    // Null, not a row of zeros, so that a reader can tell "not counted" from "counted, and no
    // errors".
    if (!record.lineErrorsCounted)
        return json(nullptr);
    const LineErrorCounts& e = record.lineErrors;
    return {{"frame", e.frame},
            {"overrun", e.overrun},
            {"parity", e.parity},
            {"break", e.brk},
            {"bufferOverrun", e.bufferOverrun}};
}

// A negative latency timer means that no value is known and becomes null; 0 is a real value and
// stays a number.
json portOf(const PortInfo& port)
{
    return {{"device", shown(port.device)},
            {"byId", shown(port.byId)},
            {"driver", shown(port.driver)},
            {"vendorId", shown(port.vendorId)},
            {"productId", shown(port.productId)},
            {"manufacturer", shown(port.manufacturer)},
            {"product", shown(port.product)},
            {"serialNumber", shown(port.serialNumber)},
            {"latencyTimerMs", port.latencyTimerMs >= 0 ? json(port.latencyTimerMs) : json(nullptr)},
            {"latencyTimerPath", shown(port.latencyTimerPath)}};
}

std::string dumped(const json& doc)
{
    // Indented by two spaces, with UTF-8 characters written as they are. The replace handler puts
    // a replacement character where a text is not valid UTF-8; the library's default would throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace

std::string jsonPortList(const std::vector<PortInfo>& ports)
{
    // Made an array explicitly: a default json is null, and an empty port list must read as [].
    json list = json::array();
    for (const PortInfo& port : ports)
        list.push_back(portOf(port));
    return dumped(list);
}

// The record, params and result pointers of run must all be set; they are followed without a
// check.
std::string jsonResult(const RunSummary& run)
{
    const RunRecord& record = *run.record;
    json doc = {{"tool", "serialtest"},
                {"version", run.version},
                {"start", run.startTime},
                {"logFile", shown(run.logFile)},
                {"parameters", parametersOf(*run.params)},
                {"end", endName(record.end)},
                {"interrupted", record.end == RunEnd::Interrupted},
                {"requestsSent", record.requestsSent},
                {"result", resultOf(*run.result)},
                {"emptyReadTable", record.emptyReadTable},
                {"answerTime", answerTimeOf(record.answerTimes)},
                {"lineErrors", lineErrorsOf(record)},
                {"adapter", record.adapterKnown ? portOf(record.adapter) : json(nullptr)}};
    return dumped(doc);
}

bool writeResultFile(const std::string& path, const std::string& text, std::string& reason)
{
    const bool toStdout = path == "-";
#ifdef _WIN32
    // The path's wide text by the program's rule; binary, for the same bytes as on POSIX.
    std::FILE* file =
        toStdout ? stdout : _wfopen(UnicodeHelper::fromByteString(path.c_str()).wc_str(), L"wb");
#else
    std::FILE* file = toStdout ? stdout : std::fopen(path.c_str(), "w");
#endif
    if (file == nullptr)
    {
        // Read at once, before another library call can change errno.
        reason = std::strerror(errno);
        return false;
    }
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Flushing or closing can be what reveals a full disk, so its result counts too. It stands
    // before "&& ok" so that the file is closed even after a short write. Standard output is only
    // flushed, as it belongs to the whole program.
    ok = (toStdout ? std::fflush(file) : std::fclose(file)) == 0 && ok;
    // The C library need not set errno for a failed write; a general input/output error is then
    // given instead of "Success".
    if (!ok)
        reason = std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

std::string isoLocalTimeNow()
{
    // "%z" gives +hhmm; ISO 8601's extended form wants +hh:mm.
    const std::string stamp(wxDateTime::Now().Format(wxT("%Y-%m-%dT%H:%M:%S%z")).utf8_str());
    // Shorter than "+hhmm" means there is no offset to split; the check also keeps size() - 2 from
    // wrapping below zero.
    if (stamp.size() < 5)
        return stamp;
    // The colon goes before the last two digits: "+0200" becomes "+02:00".
    return stamp.substr(0, stamp.size() - 2) + ":" + stamp.substr(stamp.size() - 2);
}
