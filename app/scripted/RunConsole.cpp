#include "app/scripted/RunConsole.h"

#include "app/schedule/ScheduleReport.h"
#include "chart/LinkSection.h"
#include "platform/Console.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Patterns may use floating-point conversions only, at most three, since the arguments are passed
// as doubles; counts go through std::to_string instead. Text beyond 159 characters is cut off.
std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

// Where a line too long for columns breaks: after a heading's colon where the heading and the rest each fit,
// else after the last ", " or "; " within the line, else at its last space; npos where none.
std::size_t breakAt(const std::string& line, std::size_t columns)
{
    const std::size_t room = columns - 1;
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && colon + 1 <= room && line.size() - (colon + 2) + 2 <= room)
        return colon + 1;
    std::size_t cut = std::string::npos;
    for (const char* mark : {", ", "; "})
    {
        const std::size_t at = line.rfind(mark, room - 1);
        if (at != std::string::npos && at > 2 && (cut == std::string::npos || at > cut))
            cut = at;
    }
    if (cut != std::string::npos)
        return cut + 1; // the mark's comma stays at the end of the line
    const std::size_t space = line.rfind(' ', room);
    return space != std::string::npos && space > 2 ? space : std::string::npos;
}
} // namespace

RunConsole::RunConsole(std::FILE* live, uint64_t durationMs, std::FILE* sharedOutput)
    : live(live != nullptr && isTerminal(live) ? live : nullptr), durationMs(durationMs),
      sharesTerminal(sharedOutput != nullptr && isTerminal(sharedOutput))
{
}

RunConsole::~RunConsole()
{
    clearLive();
}

std::string RunConsole::liveText(const RunProgress& now, uint64_t durationMs, int columns)
{
    std::string time = format("%.0f s", std::floor(now.elapsedSec));
    if (durationMs != 0)
        time += format(" of %.0f s", static_cast<double>(durationMs) / 1000.0);
    // The parts in the order shown, each with its rank: the lowest go first where the line is too wide.
    std::vector<std::pair<std::string, int>> parts = {{time, 11},
                                                      {"sent " + std::to_string(now.sent), 3},
                                                      {"received " + std::to_string(now.received), 8},
                                                      {"dropped " + std::to_string(now.dropped), 7}};
    if (now.elapsedSec > 0)
        parts.push_back({format("%.1f/s", static_cast<double>(now.received) / now.elapsedSec), 5});
    if (now.lastInterval != nullptr && now.lastInterval->received != 0)
        parts.push_back(
            {format("median %.2f ms, p99 %.2f ms", now.lastInterval->medianMs, now.lastInterval->p99Ms), 1});
    // The outage in progress, counting up, until the port is back (--reopen).
    if (now.portGone)
        parts.push_back({format("port gone for %.0f s", std::floor(now.outageSec)), 10});
    const auto joined = [&parts]
    {
        std::string text;
        for (const auto& part : parts)
            text += (text.empty() ? "" : " | ") + part.first;
        return text;
    };
    std::string text = joined();
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    while (room != 0 && text.size() > room && parts.size() > 1)
    {
        parts.erase(std::min_element(parts.begin(), parts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
        text = joined();
    }
    if (room != 0 && text.size() > room)
        text.resize(room);
    return text;
}

void RunConsole::progress(const RunProgress& now)
{
    if (live == nullptr)
        return;
    // Back to the line's start, the new text, and the rest of an older, longer line blanked.
    const std::string text = liveText(now, durationMs, terminalColumns(live));
    const std::string blank(shown > text.size() ? shown - text.size() : 0, ' ');
    std::fprintf(live, "\r%s%s", text.c_str(), blank.c_str());
    if (!blank.empty())
        std::fprintf(live, "\r%s", text.c_str());
    std::fflush(live);
    shown = std::max<std::size_t>(text.size(), 1);
}

void RunConsole::intervalEnded(const IntervalRecord&)
{
    // The output's line comes next on the same terminal: it gets a line of its own.
    if (sharesTerminal)
        clearLive();
}

void RunConsole::clearLive()
{
    if (live == nullptr || shown == 0)
        return;
    std::fprintf(live, "\r%s\r", std::string(shown, ' ').c_str());
    std::fflush(live);
    shown = 0;
}

std::string RunConsole::fitLines(const std::string& text, std::size_t columns)
{
    std::string fitted;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        while (line.size() > columns - 1)
        {
            const std::size_t cut = breakAt(line, columns);
            if (cut == std::string::npos)
                break; // one word (a path) longer than the line: left whole
            fitted += line.substr(0, cut) + "\n";
            const std::size_t rest = line.find_first_not_of(' ', cut);
            line = rest == std::string::npos ? std::string() : "  " + line.substr(rest);
        }
        fitted += line + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return fitted;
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
    // The log's path is left whole, however long, so it can be copied.
    text = fitLines(text);
    if (!logFile.empty())
        text += "log: " + logFile + "\n";
    return text;
}
