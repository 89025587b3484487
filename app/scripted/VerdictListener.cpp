#include "app/scripted/VerdictListener.h"

#include "app/ConsoleFilter.h"
#include "services/Logger.h"

void VerdictListener::answerEnded(const AnswerEndedEvent& e)
{
    if (e.timed)
        watch.answerTimed(e.answerUs);
}

void VerdictListener::intervalEnded(const IntervalRecord& interval)
{
    watch.intervalEnded(figuresOf(interval));
}

void VerdictListener::runEnded(const RunEndedEvent& e)
{
    if (!tookPlace(e.record.end))
        return;
    sums = figuresOf(e.record, e.link);
    result = judgeRun(limits, sums);
    result.firstBrokenAtSec = watch.firstBrokenAt(result);
    made = true;
    // A report, after the others: in the log file (the console has the verdict line instead). Nothing
    // when no limit was given and the run received answers, so such a log stays as it was.
    const ConsoleFilter::FileOnly report;
    for (const std::string& message : verdictLogMessages(result, sums))
        Logger::log(wxT("%s"), wxString::FromUTF8(message).wc_str());
}
