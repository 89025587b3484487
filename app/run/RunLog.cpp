#include "app/run/RunLog.h"

#include "app/ConsoleFilter.h"
#include "app/run/Reports.h"
#include "chart/RunLogText.h"
#include "comm/UnicodeHelper.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

namespace
{
wxString textOf(const std::string& bytes)
{
    return UnicodeHelper::fromByteString(bytes.c_str());
}

// A USB adapter that holds received bytes for more than 1 ms slows every answer, whatever the control
// unit does: said once, after the port opened, with how to set the timer to 1 ms. Nothing is said of any
// other port, so the log of a run on one is as it always was.
void warnOfLatencyTimer(const PortInfo& a)
{
    if (!needsLatencyWarning(a))
        return;
    Logger::logLine(
        1, wxString::Format(wxT("%s is a USB adapter (%s %s, driver %s) with a latency timer of %d ms: ")
                                wxT("it holds received bytes up to %d ms before passing them on, so ")
                                    wxT("every answer arrives late and fewer answers per second get ")
                                        wxT("through. Set it to 1 ms: %s"),
                            textOf(a.device), textOf(a.manufacturer), textOf(a.product), textOf(a.driver),
                            a.latencyTimerMs, a.latencyTimerMs, textOf(PortLister::latencyTimerFix(a))));
}
} // namespace

void RunLog::portOpened(const PortOpenedEvent& e)
{
    Logger::log(wxT("") RUN_LOG_OPENED wxT("%s"), textOf(e.port).wc_str());
    if (e.adapterKnown)
        warnOfLatencyTimer(e.adapter);
}

void RunLog::portCleared(int bytes)
{
    const ConsoleFilter::As internal(ConsoleFilter::Kind::InternalWords);
    Logger::log(wxT("runSerialTest clear serial buff read: %d"), bytes);
}

void RunLog::intervalEnded(const IntervalRecord& interval)
{
    const ConsoleFilter::FileOnly fileOnly;
    Logger::log(wxT("%s"), wxString::FromUTF8(intervalLineText(interval)).wc_str());
}

void RunLog::portGone(const Outage& outage)
{
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("") RUN_LOG_PORT_GONE wxT("%.3f s: %s; opening it again"), outage.t,
                textOf(outage.reason).wc_str());
}

void RunLog::portBack(const Outage& outage)
{
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("") RUN_LOG_PORT_BACK wxT("%.3f s (gone at %.3f s: %s)"), outage.seconds, outage.t,
                textOf(outage.reason).wc_str());
}

void RunLog::diagnostic(Diagnostic kind, const wxString& text)
{
    const ConsoleFilter::As as(kind == Diagnostic::Failure ? ConsoleFilter::Kind::Failure
                                                           : ConsoleFilter::Kind::Diagnostic);
    Logger::logLine(kind == Diagnostic::Warning ? 1 : 0, text);
}

void RunLog::runEnded(const RunEndedEvent& e)
{
    if (!tookPlace(e.record.end))
        return;
    if (e.record.end == RunEnd::Interrupted)
        logInterrupted(e.params, e.record);
    // A report: in the log file; a scripted run's console shows its result instead.
    const ConsoleFilter::FileOnly report;
    logEmptyReadTable(e.record.emptyReadTable.data(), e.params.realtimeLength);
}
