#include "app/scripted/ScriptedReports.h"

#include "app/ConsoleFilter.h"
#include "app/run/Reports.h"
#include "services/Logger.h"

void ScriptedReports::answerEnded(const AnswerEndedEvent& e)
{
    if (verbose && e.timed)
        Logger::log(wxT("answer %u: %llu us"), static_cast<unsigned>(e.request),
                    static_cast<unsigned long long>(e.answerUs));
}

void ScriptedReports::runEnded(const RunEndedEvent& e)
{
    if (!tookPlace(e.record.end))
        return;
    const ConsoleFilter::FileOnly fileOnly;
    logTestParams(e.params);
    logCommandBytes(e.params);
    logDuration(e.record.durationMs);
    logTestResult(e.record.result);
    logLink(e.link);
    logLateAnswers(e.record.step);
    logAnswerTimes(e.record.answerTimes);
    logLineErrors(e.record);
    if (outages)
        logOutages(e.record);
    logAnswerTimeHistogram(e.record.answerTimes);
}
