/*
 * Turns the figures of a finished run into named causes of a slow link and logs them. portOpened()
 * must come before runEnded(), because it fills the adapter that diagnosisInputOf() joins with the
 * run's record. The causes diagnoseLink() returns are stored in found, and the text functions only
 * format them. In dialogue mode a one-line summary goes out first, then the section.
 */
#include "app/run/DiagnosisListener.h"

#include "app/ConsoleFilter.h"
#include "app/run/WireLimit.h"
#include "chart/DiagnosisSection.h"
#include "services/Logger.h"

#include <cstdio>

namespace
{
std::string fixed3(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Logs each line as its own message. The text goes in as an argument of "%s", so a percent sign in
// it is not read as a format.
void logLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        Logger::log(wxT("%s"), wxString::FromUTF8(line).wc_str());
}
} // namespace

DiagnosisInput diagnosisInputOf(const RunEndedEvent& e, const DiagnosisAdapter& adapter)
{
    DiagnosisInput in;
    in.baudRate = e.link.baudRate;
    in.requestBytes = static_cast<uint32_t>(requestBytes(e.params));
    in.answerBytes = e.params.realtimeLength;
    in.budget = e.params.readByteTimeout;
    in.requests = e.record.requestsSent;
    in.received = e.record.result.receivedPacketCount;
    in.dropped = e.record.result.droppedPacketCount;
    in.outOfStep = e.record.step.outOfStep;
    in.packetPerSec = e.record.result.packetPerSec;
    in.wireLimitPerSec = e.link.wireLimitPerSec;
    in.emptyReads = e.record.emptyReadTable;
    const AnswerTimes::Summary times = e.record.answerTimes.summary();
    // With no answer timed, the three times keep the defaults of DiagnosisInput instead of a 0
    // that would pass for a measurement. Microseconds become milliseconds: 2500 gives 2.5.
    if (times.count > 0)
    {
        in.answerMinMs = static_cast<double>(times.minUs) / 1000.0;
        in.answerMedianMs = times.medianUs / 1000.0;
        in.answerP99Ms = static_cast<double>(times.p99Us) / 1000.0;
    }
    in.adapter = adapter;
    return in;
}

std::vector<std::string> diagnosisSectionLines(const std::vector<Diagnosis>& causes)
{
    namespace s = diagnosisSection;
    std::vector<std::string> lines;
    if (causes.empty())
        return lines;
    lines.push_back(s::title);
    const auto field = [&lines](const char* name, const std::string& value)
    { lines.push_back(std::string("\t") + name + ": " + value); };
    for (const Diagnosis& d : causes)
    {
        field(s::cause, d.cause);
        field(s::what, d.title);
        field(s::evidence, d.evidence);
        field(s::rule, d.rule);
        field(s::fix, d.fix);
        field(s::expectedPerSec, fixed3(d.expectedPerSec));
        field(s::periodBytes, fixed3(d.periodBytes));
        field(s::periodMs, fixed3(d.periodMs));
        // Positions 0, 16 and 32 become "0 16 32"; a cause without positions still gets its field,
        // with an empty value.
        std::string positions;
        for (const uint32_t p : d.positions)
            positions += (positions.empty() ? "" : " ") + std::to_string(p);
        field(s::positions, positions);
        field(s::locksToPerSec, fixed3(d.locksToPerSec));
    }
    return lines;
}

// Needs at least one cause, since front() is taken; runEnded() returns before this call when there
// is none. Two causes are joined by "; and ", but the fix and the expected rate are those of the
// first.
std::string diagnosisDialogueLine(const std::vector<Diagnosis>& causes)
{
    std::string line = "Why the link is slow: ";
    for (std::size_t i = 0; i < causes.size(); ++i)
        line += (i == 0 ? "" : "; and ") + causes[i].title + " (" + causes[i].cause + ")";
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.1f", causes.front().expectedPerSec);
    return line + "; fix: " + causes.front().fix + "; expected " + expected + " answers/s once fixed";
}

void DiagnosisListener::portOpened(const PortOpenedEvent& e)
{
    // Starts afresh, so that nothing of an adapter opened earlier stays when this one is not
    // known.
    adapter = DiagnosisAdapter();
    adapter.device = e.port;
#ifdef _WIN32
    adapter.windows = true;
#endif
    if (!e.adapterKnown)
        return;
    // An empty name keeps the port's own name set above.
    if (!e.adapter.device.empty())
        adapter.device = e.adapter.device;
    adapter.driver = e.adapter.driver;
    adapter.vendorId = e.adapter.vendorId;
    adapter.productId = e.adapter.productId;
    adapter.latencyTimerMs = e.adapter.latencyTimerMs;
    adapter.latencyTimerPath = e.adapter.latencyTimerPath;
}

void DiagnosisListener::runEnded(const RunEndedEvent& e)
{
    // Cleared ahead of the early return, so causes() never shows an earlier run's after a run that
    // did not take place.
    found.clear();
    if (!tookPlace(e.record.end))
        return;
    found = diagnoseLink(diagnosisInputOf(e, adapter));
    if (found.empty())
        return;
    if (mode == Mode::Dialogue)
    {
        Logger::log(wxT("%s"), wxString::FromUTF8(diagnosisDialogueLine(found)).wc_str());
        // The dialogue has no console filter of its own: one for the section, which is the file's only.
        const ConsoleFilter console(ConsoleFilter::Show::Diagnostics);
        // Created after the summary line is logged, so it applies to the section alone, until the
        // return.
        const ConsoleFilter::FileOnly fileOnly;
        logLines(diagnosisSectionLines(found));
        return;
    }
    const ConsoleFilter::FileOnly fileOnly;
    logLines(diagnosisSectionLines(found));
}
