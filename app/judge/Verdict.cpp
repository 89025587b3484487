/*
 * Judges a run's figures against its limits and words the result for the console and the log.
 * judgeRun makes one outcome per limit, adds the implicit one where it applies, and passes only
 * when all of them hold. The text functions judge nothing again: they go through figureText, which
 * takes unit and decimals from shownOf and adds decimals where rounding would hide a broken limit.
 * They should be given the same figures as judgeRun, since the implicit outcome's text reads the
 * request count from them.
 */
#include "app/judge/Verdict.h"

#include "chart/VerdictSection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// fmt must take an int precision and then a double, as "%.*f" does. Text beyond 63 characters is
// cut.
std::string format(const char* fmt, int decimals, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, decimals, value);
    return text;
}

// The bound as given: the fewest decimals (at least minDecimals) that show it exactly.
std::string boundText(double bound, int minDecimals)
{
    int decimals = minDecimals;
    // Reads the printed text back and compares it with the bound: 12.5 from 0 decimals prints as
    // 12, off by 0.5, then as 12.5, which matches. The tolerance is relative above 1, and a bound
    // finer than six decimals is shown rounded.
    while (decimals < 6 && std::fabs(std::strtod(format("%.*f", decimals, bound).c_str(), nullptr) - bound) >
                               1e-9 * std::max(1.0, std::fabs(bound)))
        ++decimals;
    return format("%.*f", decimals, bound);
}

// The measured figure with its usual decimals, and more where a broken limit would otherwise read as
// equal to its bound (41.0001 ms against 41 ms).
std::string valueText(double value, int decimals, const std::string& bound, bool held)
{
    std::string text = format("%.*f", decimals, value);
    const double shownBound = std::strtod(bound.c_str(), nullptr);
    // Compares as numbers, so "41.0" equals "41". For 41.0001 the text grows from 41.0 through
    // 41.00 and 41.000 to 41.0001, which differs, and stops. A held figure may read as equal to
    // its bound and is left alone.
    while (!held && std::strtod(text.c_str(), nullptr) == shownBound && decimals < 6)
        text = format("%.*f", ++decimals, value);
    return text;
}

struct Shown
{
    int valueDecimals;
    int boundDecimals;
    const char* unit; // after the number, with its space; empty for counts
};

// These decimals are the fewest to show; boundText and valueText may add more.
Shown shownOf(const Limit& limit)
{
    switch (limit.name)
    {
    case LimitName::Dropped:
        return limit.percent ? Shown{2, 2, " %"} : Shown{0, 0, ""};
    case LimitName::P99:
    case LimitName::Max:
        return {1, 0, " ms"};
    case LimitName::Rate:
        return {1, 0, " answers/s"};
    case LimitName::Share:
        return {3, 2, ""};
    case LimitName::Outage:
        return {1, 0, " s"};
    case LimitName::Outages:
    case LimitName::LineErrors:
    case LimitName::OutOfStep:
        return {0, 0, ""};
    }
    return {0, 0, ""};
}

LimitOutcome judged(const Limit& limit, const RunFigures& f)
{
    LimitOutcome o;
    o.limit = limit;
    // Assumed measured until a case below finds otherwise; dropped, rate, outages, outage and
    // outOfStep never clear it.
    o.measured = true;
    switch (limit.name)
    {
    case LimitName::Dropped:
        // 5 dropped of 100 sent is 5 * 100 / 100 = 5 %. With nothing sent the share is 0, which
        // avoids the division by zero and lets the limit hold.
        o.value =
            limit.percent
                ? (f.sent != 0 ? static_cast<double>(f.dropped) * 100.0 / static_cast<double>(f.sent) : 0.0)
                : static_cast<double>(f.dropped);
        break;
    case LimitName::P99:
    case LimitName::Max:
        o.measured = f.timedAnswers != 0;
        o.value = limit.name == LimitName::P99 ? f.p99Ms : f.maxMs;
        if (!o.measured)
            o.unmeasured = "no answer timed";
        break;
    case LimitName::Rate:
        o.value = f.answersPerSec;
        break;
    case LimitName::Share:
        o.measured = f.shareApplies;
        o.value = f.ofWireLimit;
        if (!o.measured)
            o.unmeasured = f.deviceSendsUnasked ? "the device sends without being asked"
                                                : "the port does not pace bytes like a serial line";
        break;
    case LimitName::Outages:
        o.value = static_cast<double>(f.outages);
        break;
    case LimitName::Outage:
        o.value = f.outageSec;
        break;
    case LimitName::LineErrors:
        o.measured = f.lineErrorsCounted;
        o.value = static_cast<double>(f.lineErrors);
        if (!o.measured)
            o.unmeasured = "the driver counts no line errors";
        break;
    case LimitName::OutOfStep:
        o.value = static_cast<double>(f.outOfStep);
        break;
    }
    // An unmeasured figure must not leave a number behind that looks like a result.
    if (!o.measured)
        o.value = 0;
    // The bound itself is allowed either way: 40 ms holds p99=40ms, 25 answers/s holds rate=25.
    // Without the test of measured, the 0 of an untimed p99 would pass as a very fast one.
    o.held = o.measured && (isUpperBound(limit.name) ? o.value <= limit.bound : o.value >= limit.bound);
    return o;
}

std::string figureText(const LimitOutcome& o, const RunFigures& f)
{
    if (o.implicit)
        return "no answer to " + std::to_string(f.sent) + (f.sent == 1 ? " request" : " requests");
    if (!o.measured)
        return "not measured (" + o.unmeasured + ")";
    const Shown shown = shownOf(o.limit);
    const std::string bound = boundText(o.limit.bound, shown.boundDecimals);
    const bool upper = isUpperBound(o.limit.name);
    const char* relation = o.held ? (upper ? " <= " : " >= ") : (upper ? " > " : " < ");
    return valueText(o.value, shown.valueDecimals, bound, o.held) + shown.unit + relation + bound +
           shown.unit;
}

bool shown(const Verdict& verdict)
{
    return !verdict.outcomes.empty();
}
} // namespace

Verdict judgeRun(const Limits& limits, const RunFigures& figures)
{
    Verdict verdict;
    for (const Limit& limit : limits.list())
        verdict.outcomes.push_back(judged(limit, figures));
    // Any dropped limit replaces this rule, even dropped=100%. With 5 requests sent, no answer and
    // only p99 given, the verdict has two outcomes: p99 and then this one.
    if (figures.sent != 0 && figures.received == 0 && limits.find(LimitName::Dropped) == nullptr)
    {
        // limit.name keeps its default, Dropped, so whoever reads an outcome must ask for implicit
        // before going by the name.
        LimitOutcome none;
        none.implicit = true;
        none.limit.bound = 1;
        none.measured = true;
        none.value = 0;
        none.held = false;
        verdict.outcomes.push_back(none);
    }
    // pass starts as true, so a verdict without outcomes passes.
    for (const LimitOutcome& o : verdict.outcomes)
        verdict.pass = verdict.pass && o.held;
    return verdict;
}

std::string outcomeName(const LimitOutcome& outcome)
{
    return outcome.implicit ? verdictSection::noAnswer : limitNameText(outcome.limit.name);
}

// Unlike the units in shownOf these have no leading space, and counts have one too: a dropped
// count is bare in the text but "answers" here.
const char* outcomeUnit(const LimitOutcome& outcome)
{
    if (outcome.implicit)
        return "answers";
    switch (outcome.limit.name)
    {
    case LimitName::Dropped:
        return outcome.limit.percent ? "%" : "answers";
    case LimitName::P99:
    case LimitName::Max:
        return "ms";
    case LimitName::Rate:
        return "answers/s";
    case LimitName::Share:
        return "ratio";
    case LimitName::Outages:
        return "outages";
    case LimitName::Outage:
        return "s";
    case LimitName::LineErrors:
        return "errors";
    case LimitName::OutOfStep:
        return "requests";
    }
    return "";
}

std::string outcomeText(const LimitOutcome& outcome, const RunFigures& figures)
{
    // The implicit text is a whole statement, so it gets no name in front.
    if (outcome.implicit)
        return figureText(outcome, figures);
    return outcomeName(outcome) + " " + figureText(outcome, figures);
}

std::string verdictLine(const Verdict& verdict, const RunFigures& figures)
{
    if (!shown(verdict))
        return std::string();
    if (verdict.pass)
    {
        // An implicit outcome is never held, so a passing verdict has none and n counts just the
        // limits given.
        const std::size_t n = verdict.outcomes.size();
        return "verdict: pass (" + std::to_string(n) + (n == 1 ? " limit)\n" : " limits)\n");
    }
    std::string line = "verdict: FAIL: ";
    bool first = true;
    for (const LimitOutcome& o : verdict.outcomes)
    {
        if (o.held)
            continue;
        line += (first ? "" : "; ") + outcomeText(o, figures);
        first = false;
    }
    return line + "\n";
}

std::vector<std::string> verdictLogMessages(const Verdict& verdict, const RunFigures& figures)
{
    std::vector<std::string> messages;
    if (!shown(verdict))
        return messages;
    messages.push_back(verdictSection::title);
    // Held outcomes are listed as well, where the console's failing line names just the broken
    // ones.
    for (const LimitOutcome& o : verdict.outcomes)
        messages.push_back("\t" + outcomeName(o) + ": " + figureText(o, figures) + ", " +
                           (o.held ? verdictSection::held : verdictSection::broken));
    // judgeRun leaves this time at -1; the caller has to set it from LimitWatch::firstBrokenAt
    // beforehand, or the line is left out. 12.5 prints as 12.500.
    if (verdict.firstBrokenAtSec >= 0)
        messages.push_back(std::string("\t") + verdictSection::firstBrokenAt + ": " +
                           format("%.*f", 3, verdict.firstBrokenAtSec));
    messages.push_back(std::string("\t") + verdictSection::verdict + ": " +
                       (verdict.pass ? verdictSection::pass : verdictSection::fail));
    return messages;
}
