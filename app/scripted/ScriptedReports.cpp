/*
 * Turns a run's events into log messages: what was waiting on the port, single answers when
 * verbose, and the full sections at the end. Scoped ConsoleFilter objects, held until their method
 * returns, cover the messages logged after them.
 */
#include "app/scripted/ScriptedReports.h"

#include "app/ConsoleFilter.h"
#include "app/run/Reports.h"
#include "app/schedule/ScheduleReport.h"
#include "services/Logger.h"

void ScriptedReports::portCleared(int bytes)
{
    const ConsoleFilter::As words(ConsoleFilter::Kind::ConsoleWords);
    if (bytes < 0)
        Logger::log(wxT("Could not read what was waiting on the port before the first request"));
    else if (bytes == 0)
        Logger::log(wxT("Nothing was waiting on the port before the first request"));
    else
        Logger::log(wxT("%d bytes waiting on the port before the first request were set aside"), bytes);
}

void ScriptedReports::answerEnded(const AnswerEndedEvent& e)
{
    if (verbose && e.timed)
        Logger::log(wxT("answer %u: %llu us"), static_cast<unsigned>(e.request),
                    static_cast<unsigned long long>(e.answerUs));
}

namespace
{
// The SCHEDULE section, only for a run on a schedule (--rate).
void logSchedule(const RunRecord& record)
{
    if (!record.scheduled)
        return;
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    for (const std::string& line : scheduleSectionLines(record.schedule))
        Logger::log(wxT("%s"), wxString::FromUTF8(line).wc_str());
}
} // namespace

void ScriptedReports::runEnded(const RunEndedEvent& e)
{
    if (!tookPlace(e.record.end))
        return;
    // Has to be a named object declared ahead of the first section: an unnamed temporary would be
    // gone before anything was logged.
    const ConsoleFilter::FileOnly fileOnly;
    logTestParams(e.params);
    logCommandBytes(e.params);
    logDuration(e.record.durationMs);
    logTestResult(e.record.result);
    logLink(e.link);
    logSchedule(e.record);
    logLateAnswers(e.record.step);
    logAnswerTimes(e.record.answerTimes);
    logLineErrors(e.record);
    if (outages)
        logOutages(e.record);
    logAnswerTimeHistogram(e.record.answerTimes);
}
