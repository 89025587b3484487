#include "app/scripted/RunConsole.h"

#include "app/schedule/ScheduleReport.h"
#include "chart/LinkSection.h"
#include "platform/Console.h"

#include <cmath>

namespace
{
std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

} // namespace

RunConsole::RunConsole(std::FILE* live, uint64_t durationMs)
    : live(live != nullptr && isTerminal(live) ? live : nullptr), durationMs(durationMs)
{
}

RunConsole::~RunConsole()
{
    clearLive();
}

std::string RunConsole::liveText(const RunProgress& now, uint64_t durationMs)
{
    std::string text = format("%.0f s", std::floor(now.elapsedSec));
    if (durationMs != 0)
        text += format(" of %.0f s", static_cast<double>(durationMs) / 1000.0);
    text += " | sent " + std::to_string(now.sent) + " | received " + std::to_string(now.received) +
            " | dropped " + std::to_string(now.dropped);
    if (now.elapsedSec > 0)
        text += format(" | %.1f/s", static_cast<double>(now.received) / now.elapsedSec);
    if (now.lastInterval != nullptr && now.lastInterval->received != 0)
        text += format(" | median %.2f ms, p99 %.2f ms", now.lastInterval->medianMs, now.lastInterval->p99Ms);
    // The outage in progress, counting up, until the port is back (--reopen).
    if (now.portGone)
        text += format(" | port gone for %.0f s", std::floor(now.outageSec));
    return text;
}

void RunConsole::progress(const RunProgress& now)
{
    if (live == nullptr)
        return;
    // Back to the line's start, the new text, and the rest of an older, longer line cleared.
    std::fprintf(live, "\r%s\x1b[K", liveText(now, durationMs).c_str());
    std::fflush(live);
    drawn = true;
}

void RunConsole::clearLive()
{
    if (live == nullptr || !drawn)
        return;
    std::fputs("\r\x1b[K", live);
    std::fflush(live);
    drawn = false;
}

std::string RunConsole::resultText(const RunRecord& record, const LinkFigures& link,
                                   const std::string& logFile)
{
    const TestResult& r = record.result;
    std::string text = "serialtest: " + std::to_string(record.requestsSent) +
                       (record.requestsSent == 1 ? " request" : " requests");
    if (record.elapsedSeconds > 0)
        text += format(" in %.1f s", record.elapsedSeconds);
    text += std::string(", ") + runEndText(record.end) + "\n";
    if (tookPlace(record.end))
    {
        const double sent = static_cast<double>(record.requestsSent);
        text += "received " + std::to_string(r.receivedPacketCount) + ", dropped " +
                std::to_string(r.droppedPacketCount) +
                (sent > 0 ? format(" (%.2f %%)", r.droppedPacketCount * 100.0 / sent) : std::string()) +
                format(", %.1f answers/s, %.3f of the wire limit", r.packetPerSec, link.ofWireLimit) + " (" +
                std::to_string(link.baudRate) + " baud)\n";
        if (record.step.outOfStep != 0)
            text +=
                std::to_string(record.step.outOfStep) + " out of step" +
                (record.step.resync ? ", " + std::to_string(record.step.discardedBytes) + " bytes set aside"
                                    : std::string(", not realigned")) +
                "\n";
        if (link.deviceSendsUnasked)
            text += std::string(linkSection::unaskedText) + "\n";
        else if (!link.wireLimitApplies)
            text += std::string(linkSection::notPacedText) + "\n";
        if (!record.outages.empty())
            text += "port outages: " + std::to_string(record.outages.size()) +
                    format(", %.1f s in all", outageSeconds(record)) +
                    (record.outages.back().back ? "" : ", the last still open at the end") +
                    format("; %.1f answers/s while the port was there\n", packetPerSecPortPresent(record));
        const AnswerTimes::Summary s = record.answerTimes.summary();
        // On a schedule the times are said twice, from the request and from the slot, each by name.
        if (record.scheduled)
            text += scheduleResultText(record.schedule);
        else if (s.count != 0)
            text += format("answer time: median %.3f ms, p99 %.3f ms, ", s.medianUs / 1000.0,
                           static_cast<double>(s.p99Us) / 1000.0) +
                    format("max %.3f ms\n", static_cast<double>(s.maxUs) / 1000.0);
    }
    if (!logFile.empty())
        text += "log: " + logFile + "\n";
    return text;
}
