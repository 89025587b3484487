#pragma once

#include "app/judge/Limits.h"
#include "app/judge/RunFigures.h"

#include <string>
#include <vector>

// One limit judged: its bound, the figure measured beside it, held or not. A figure that could not be
// measured (no answer timed, no line error counters, a share that does not apply) does not hold: a
// verdict never passes on what it did not see.
struct LimitOutcome
{
    // The limit as given. The rule that no answer at all fails a run that sent requests (unless a dropped
    // limit says otherwise) has implicit set and the name "answers": received, at least 1.
    Limit limit;
    bool implicit = false;
    bool measured = false;
    double value = 0; // in the bound's unit, where measured
    bool held = false;
    // Why the figure is not measured, where it is not ("no answer timed").
    std::string unmeasured;
};

struct Verdict
{
    // The limits in the order given; an implicit outcome, when there is one, last.
    std::vector<LimitOutcome> outcomes;
    bool pass = true;
    // The end of the first interval (seconds since the run's start) by which a limit that the run broke
    // was already broken, counting what the run had measured so far (LimitWatch); -1 when not known.
    double firstBrokenAtSec = -1;
};

// The run judged by its limits. The implicit rule is judged whatever the limits: a run that sent requests
// and received no answer fails unless a dropped limit is given.
Verdict judgeRun(const Limits& limits, const RunFigures& figures);

// The name of the outcome's figure ("dropped", "answers") and its unit as the JSON names it ("%",
// "answers", "ms", "answers/s", "ratio", "outages", "s", "errors", "requests").
std::string outcomeName(const LimitOutcome& outcome);
const char* outcomeUnit(const LimitOutcome& outcome);

// One outcome as the verdict shows it: "dropped 5.00 % > 0.50 %", "p99 12.3 ms <= 40 ms",
// "no answer to 5 requests", "p99 not measured (no answer timed)".
std::string outcomeText(const LimitOutcome& outcome, const RunFigures& figures);

// The console's last result line, ending in "\n": "verdict: FAIL: dropped 5.00 % > 0.50 %; p99 41.2 ms >
// 40 ms" (the broken limits) or "verdict: pass (4 limits)". Empty when no limit was given and the
// implicit rule held: such a run's output stays as it was.
std::string verdictLine(const Verdict& verdict, const RunFigures& figures);

// The log's VERDICT section, one message each (chart/VerdictSection.h): the title, then per outcome
// "\t" NAME ": " TEXT ", held" or ", broken", the first broken time where known, and the verdict. Empty
// when verdictLine is.
std::vector<std::string> verdictLogMessages(const Verdict& verdict, const RunFigures& figures);
