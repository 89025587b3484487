#pragma once

#include "app/judge/LimitWatch.h"
#include "app/judge/Limits.h"
#include "app/judge/RunFigures.h"
#include "app/judge/Verdict.h"
#include "app/run/RunEvents.h"

// The run judged by its limits: the figures watched as the run goes (so that the verdict knows when a
// limit was first broken), the verdict made once the run is over, and the log's VERDICT section after the
// other sections. The console line, the JSON and the exit status take the verdict from here; so it comes
// before those outputs in the list and after the log's other reports.
class VerdictListener : public RunListener
{
public:
    // wireLimitPerSec: the most answers per second the line allows (0: none), for the share.
    VerdictListener(const Limits& limits, double wireLimitPerSec)
        : limits(limits), watch(limits, wireLimitPerSec)
    {
    }

    void answerEnded(const AnswerEndedEvent& e) override;
    void intervalEnded(const IntervalRecord& interval) override;
    void runEnded(const RunEndedEvent& e) override;

    // Whether the run took place and was judged; before then the verdict has no outcome.
    bool judged() const { return made; }
    const Verdict& verdict() const { return result; }
    const RunFigures& figures() const { return sums; }
    // The run was judged and failed: a limit was broken, or it sent requests and received no answer.
    bool failed() const { return made && !result.pass; }

private:
    Limits limits;
    LimitWatch watch;
    Verdict result;
    RunFigures sums;
    bool made = false;
};
