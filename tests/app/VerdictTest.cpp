// The verdict: each limit judged with its measured figure beside the bound, the console line, the log
// section and the JSON object; when a run went wrong (LimitWatch); the exit status.
#include "app/judge/ExitStatus.h"
#include "app/judge/LimitWatch.h"
#include "app/judge/Verdict.h"
#include "app/judge/VerdictJson.h"
#include "app/run/IntervalRecord.h"
#include "app/run/RunTypes.h"
#include "app/run/WireLimit.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Texts go in one by one, so outcomes come back in the order given here. A text that Limits::add
// refuses fails the test with the parser's message, but the loop goes on: a function that returns
// a value cannot use ASSERT_TRUE, so the later checks then run with that limit missing.
Limits limitsOf(const std::vector<std::string>& texts)
{
    Limits limits;
    for (const std::string& text : texts)
    {
        // A new string for each text, so the message shown on a failure belongs to that text
        // alone.
        std::string error;
        EXPECT_TRUE(limits.add(text, error)) << error;
    }
    return limits;
}

// A run of 100 requests at 19200 baud: 95 answers, 29.5 per second, p99 41.2 ms, on a counting driver.
RunFigures figures()
{
    // With 100 requests, the dropped figure is 5 both as a count and as a percentage, so the same
    // run serves "dropped=5" and "dropped=5%". Tests that need another run copy this one and
    // change single fields.
    RunFigures f;
    f.sent = 100;
    f.received = 95;
    f.dropped = 5;
    f.timedAnswers = 95;
    f.p99Ms = 41.2;
    f.maxMs = 52.7;
    f.answersPerSec = 29.5;
    f.ofWireLimit = 0.812;
    // This flag and lineErrorsCounted must be true for share and lineErrors to be judged at all;
    // without them the outcome is "not measured", whatever number the figure holds.
    f.shareApplies = true;
    f.outages = 1;
    f.outageSec = 3.4;
    f.lineErrorsCounted = true;
    f.lineErrors = 2;
    f.outOfStep = 1;
    return f;
}
} // namespace

// One limit per case, so the verdict's pass must equal the single outcome's held. A figure equal
// to its bound holds: 5 dropped against "dropped=5", 41.2 ms against "p99=41.2ms".
TEST(VerdictTest, JudgesEachLimitWithItsFigureBesideTheBound)
{
    struct Case
    {
        const char* limit;
        bool held;
        const char* text; // outcomeText
    };
    // The bound is shown in the figure's unit, not as typed: 0.2s becomes 200 ms, 3500ms becomes
    // 3.5 s and share=80% becomes 0.80. Percentages have at least two decimals (0.5 reads 0.50)
    // and keep a third where the bound needs it (0.125). With a percent sign, 5 of 100 is compared
    // as 5.00; without it, the count 5 is compared.
    const Case cases[] = {
        {"dropped=0.5%", false, "dropped 5.00 % > 0.50 %"},
        {"dropped=5%", true, "dropped 5.00 % <= 5.00 %"},
        {"dropped=3", false, "dropped 5 > 3"},
        {"dropped=5", true, "dropped 5 <= 5"},
        {"dropped=0.125%", false, "dropped 5.00 % > 0.125 %"},
        {"p99=40ms", false, "p99 41.2 ms > 40 ms"},
        {"p99=0.2s", true, "p99 41.2 ms <= 200 ms"},
        {"p99=41.2ms", true, "p99 41.2 ms <= 41.2 ms"},
        {"max=200ms", true, "max 52.7 ms <= 200 ms"},
        {"max=50ms", false, "max 52.7 ms > 50 ms"},
        {"rate=25", true, "rate 29.5 answers/s >= 25 answers/s"},
        {"rate=30", false, "rate 29.5 answers/s < 30 answers/s"},
        {"share=0.95", false, "share 0.812 < 0.95"},
        {"share=80%", true, "share 0.812 >= 0.80"},
        {"outages=0", false, "outages 1 > 0"},
        {"outages=1", true, "outages 1 <= 1"},
        {"outage=2s", false, "outage 3.4 s > 2 s"},
        {"outage=3500ms", true, "outage 3.4 s <= 3.5 s"},
        {"lineErrors=0", false, "lineErrors 2 > 0"},
        {"outOfStep=1", true, "outOfStep 1 <= 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        const Verdict verdict = judgeRun(limitsOf({c.limit}), figures());
        // Must stop the test here: the checks below index outcomes[0].
        ASSERT_EQ(verdict.outcomes.size(), 1u);
        EXPECT_EQ(verdict.outcomes[0].held, c.held);
        EXPECT_EQ(verdict.pass, c.held);
        EXPECT_EQ(outcomeText(verdict.outcomes[0], figures()), c.text);
    }
}

// Figures normally show one decimal, which would print 40.04 as 40.0 and 24.98 as 25.0, so a
// broken limit would look like one just met. The text must take more decimals until figure and
// bound differ.
TEST(VerdictTest, ABrokenFigureNeverReadsAsItsBound)
{
    RunFigures f = figures();
    f.p99Ms = 40.04;
    f.answersPerSec = 24.98;
    const Verdict verdict = judgeRun(limitsOf({"p99=40ms", "rate=25"}), f);
    EXPECT_EQ(verdictLine(verdict, f),
              "verdict: FAIL: p99 40.04 ms > 40 ms; rate 24.98 answers/s < 25 answers/s\n");
}

TEST(VerdictTest, AFigureNotMeasuredDoesNotHold)
{
    // Only the counts and flags change. The copy still holds p99Ms 41.2, ofWireLimit 0.812 and
    // lineErrors 2, and the last two would meet share=0.5 and lineErrors=5. The verdict must go by
    // the flags and not by these leftover numbers.
    RunFigures none = figures();
    none.received = 0;
    none.dropped = 100;
    none.timedAnswers = 0;
    none.shareApplies = false;
    none.lineErrorsCounted = false;
    const Verdict verdict =
        judgeRun(limitsOf({"p99=40ms", "share=0.5", "lineErrors=5", "dropped=100%"}), none);
    EXPECT_FALSE(verdict.pass);
    EXPECT_EQ(verdictLine(verdict, none),
              "verdict: FAIL: p99 not measured (no answer timed); share not measured (the port does not pace "
              "bytes like a serial line); lineErrors not measured (the driver counts no line errors)\n");
    // Dropped alone needs no flag: 100 of 100 is 100 %, which meets its bound, so it is measured
    // and absent from the FAIL line above.
    for (const LimitOutcome& o : verdict.outcomes)
        EXPECT_EQ(o.measured, o.limit.name == LimitName::Dropped) << o.limit.text;
}

// A device that sends without being asked is the reason, not the port.
TEST(VerdictTest, AShareNotMeasuredForAFloodNamesTheDevice)
{
    // The share of 0.812 would meet 0.5 if it applied. deviceSendsUnasked changes only the reason
    // given, not the result.
    RunFigures flood = figures();
    flood.shareApplies = false;
    flood.deviceSendsUnasked = true;
    const Verdict verdict = judgeRun(limitsOf({"share=0.5"}), flood);
    EXPECT_FALSE(verdict.pass);
    EXPECT_EQ(verdictLine(verdict, flood),
              "verdict: FAIL: share not measured (the device sends without being asked)\n");
}

// A FAIL line lists the broken limits in the order they were given and leaves out those that held,
// such as rate=25 in the first case. A pass line gives only their number, with "limit" in the
// singular for one.
TEST(VerdictTest, TheConsoleLineNamesTheBrokenLimitsOrCountsThoseThatHeld)
{
    struct Case
    {
        std::vector<std::string> limits;
        const char* line;
    };
    const Case cases[] = {
        {{"dropped=0.5%", "p99=40ms", "rate=25"},
         "verdict: FAIL: dropped 5.00 % > 0.50 %; p99 41.2 ms > 40 ms\n"},
        {{"dropped=5%", "p99=50ms", "rate=25", "outOfStep=1"}, "verdict: pass (4 limits)\n"},
        {{"max=1s"}, "verdict: pass (1 limit)\n"},
        // No limit and answers came: no verdict line, the run's output stays as it was.
        {{}, ""},
    };
    for (const Case& c : cases)
    {
        const Verdict verdict = judgeRun(limitsOf(c.limits), figures());
        EXPECT_EQ(verdictLine(verdict, figures()), c.line);
    }
}

// Silence is an implicit failure that stands beside the given limits: rate=0 is met by no answers
// at all, yet the run fails. A dropped limit takes its place, since it says how much loss is
// accepted: 5 of 5 meets both 100% and a count of 5. With nothing sent there is nothing to miss.
TEST(VerdictTest, ARunThatSentRequestsAndGotNoAnswerFailsUnlessADroppedLimitAllowsIt)
{
    struct Case
    {
        const char* what;
        uint64_t sent;
        uint64_t received;
        std::vector<std::string> limits;
        bool pass;
        const char* line;
    };
    const Case cases[] = {
        {"no answer, no limit", 5, 0, {}, false, "verdict: FAIL: no answer to 5 requests\n"},
        {"no answer to one", 1, 0, {}, false, "verdict: FAIL: no answer to 1 request\n"},
        {"no answer, other limit", 5, 0, {"rate=0"}, false, "verdict: FAIL: no answer to 5 requests\n"},
        {"no answer, dropped=100%", 5, 0, {"dropped=100%"}, true, "verdict: pass (1 limit)\n"},
        {"no answer, dropped=5", 5, 0, {"dropped=5"}, true, "verdict: pass (1 limit)\n"},
        {"none sent (-n 0)", 0, 0, {}, true, ""},
        {"one answer", 5, 1, {}, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RunFigures f;
        f.sent = c.sent;
        f.received = c.received;
        // The counts are unsigned, so a case must not have more received than sent, or this wraps
        // to a huge number.
        f.dropped = c.sent - c.received;
        const Verdict verdict = judgeRun(limitsOf(c.limits), f);
        EXPECT_EQ(verdict.pass, c.pass);
        EXPECT_EQ(verdictLine(verdict, f), c.line);
    }
}

TEST(VerdictTest, TheLogSectionHasEveryLimitThenWhenItWentWrongThenTheVerdict)
{
    Verdict verdict = judgeRun(limitsOf({"dropped=0.5%", "rate=25"}), figures());
    // judgeRun leaves this unset, and the caller fills it in from a LimitWatch. The log rounds it
    // to milliseconds, 12.0034 to 12.003, and has no such line when it was never set, as in the
    // passing verdict below.
    verdict.firstBrokenAtSec = 12.0034;
    const std::vector<std::string> expected = {"VERDICT", "\tdropped: 5.00 % > 0.50 %, broken",
                                               "\trate: 29.5 answers/s >= 25 answers/s, held",
                                               "\tfirstBrokenAt: 12.003", "\tverdict: FAIL"};
    EXPECT_EQ(verdictLogMessages(verdict, figures()), expected);

    const Verdict passed = judgeRun(limitsOf({"rate=25"}), figures());
    const std::vector<std::string> passing = {"VERDICT", "\trate: 29.5 answers/s >= 25 answers/s, held",
                                              "\tverdict: pass"};
    EXPECT_EQ(verdictLogMessages(passed, figures()), passing);
    // No limits and answers received: no section at all, not even its heading.
    EXPECT_TRUE(verdictLogMessages(judgeRun(Limits(), figures()), figures()).empty());
}

// "limit" keeps the text as typed, while "bound" is converted to "unit": p99=0.2s gives 200 ms. A
// figure that was not measured is null and counts as not held, so a reader can tell it from a
// measured 0.
TEST(VerdictTest, TheJsonObjectHoldsEachLimitWithItsBoundAndMeasuredFigure)
{
    RunFigures f = figures();
    f.lineErrorsCounted = false;
    Verdict verdict = judgeRun(limitsOf({"dropped=0.5%", "p99=0.2s", "lineErrors=0"}), f);
    verdict.firstBrokenAtSec = 3.001;
    // Writing the result out and parsing it again compares what a reader of the file would get,
    // and the order of the keys does not matter.
    const nlohmann::json doc = nlohmann::json::parse(verdictJson(verdict).dump());
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "pass": false,
        "limits": [
          {"name": "dropped", "limit": "dropped=0.5%", "bound": 0.5, "unit": "%", "atMost": true,
           "measured": 5.0, "held": false},
          {"name": "p99", "limit": "p99=0.2s", "bound": 200.0, "unit": "ms", "atMost": true,
           "measured": 41.2, "held": true},
          {"name": "lineErrors", "limit": "lineErrors=0", "bound": 0.0, "unit": "errors", "atMost": true,
           "measured": null, "held": false}],
        "firstBrokenAt": 3.001})");
    EXPECT_EQ(doc, expected);

    // The implicit failure for no answers appears as a limit of its own, "answers", a lower bound
    // (atMost false) with a measured 0. That way a failed verdict has an entry that explains it
    // even when no limit was given.
    RunFigures none;
    none.sent = 5;
    none.dropped = 5;
    const nlohmann::json implicit = verdictJson(judgeRun(Limits(), none));
    EXPECT_EQ(implicit["pass"], false);
    ASSERT_EQ(implicit["limits"].size(), 1u);
    EXPECT_EQ(implicit["limits"][0]["name"], "answers");
    EXPECT_EQ(implicit["limits"][0]["atMost"], false);
    EXPECT_EQ(implicit["limits"][0]["measured"], 0.0);
    EXPECT_TRUE(implicit["firstBrokenAt"].is_null());
}

namespace
{
// received must not exceed sent, as the difference is unsigned. Outage fields are left to the
// caller.
IntervalFigures interval(double endSec, uint64_t sent, uint64_t received)
{
    IntervalFigures i;
    i.endSec = endSec;
    i.sent = sent;
    i.received = received;
    i.dropped = sent - received;
    i.maxMs = 35;
    i.lineErrorsCounted = true;
    return i;
}
} // namespace

// A two-hour run is told when it went wrong: the first interval by which a limit that the run broke was
// broken on what had been measured so far.
TEST(VerdictTest, TheWatchFindsTheFirstIntervalByWhichABrokenLimitWasBroken)
{
    // Ten intervals of 30 requests; the answers stop in interval 6 (t 6 s) and come back in interval 9.
    const Limits limits = limitsOf({"dropped=10%", "outages=0", "p99=40ms"});
    LimitWatch watch(limits, 29.5);
    for (int n = 1; n <= 10; ++n)
    {
        const bool gone = n >= 6 && n <= 8;
        IntervalFigures i = interval(n * 1.0, 30, gone ? 0 : 30);
        if (n == 7)
        {
            i.outage = true;
            i.outageSec = 0.5;
            i.outageStartSec = 6.5;
        }
        // Times are in microseconds: 34000 is read back below as a p99Ms of 34.0. They are handed
        // over before intervalEnded, so they belong to the interval being closed.
        for (uint64_t k = 0; k < i.received; ++k)
            watch.answerTimed(34000);
        watch.intervalEnded(i);
    }
    const RunFigures& sums = watch.figures();
    EXPECT_EQ(sums.sent, 300u);
    EXPECT_EQ(sums.received, 210u);
    EXPECT_EQ(sums.outages, 1u);
    EXPECT_DOUBLE_EQ(sums.outageSec, 0.5);
    EXPECT_DOUBLE_EQ(sums.p99Ms, 34.0);

    // At the end 90 of 300 are dropped, 30 % against 10 %, and there is 1 outage against 0, so
    // both are broken; p99 holds at 34 ms. The watch answers with the earliest time among the
    // broken limits.
    Verdict verdict = judgeRun(limits, sums);
    EXPECT_FALSE(verdict.pass);
    // dropped: 30 of 180 by interval 6 is 16.7 %; the outage came in interval 7.
    EXPECT_DOUBLE_EQ(watch.firstBrokenAt(verdict), 6.0);

    // A limit broken early but held at the end says nothing of when the run went wrong.
    const Limits onlyOutages = limitsOf({"outages=0", "dropped=50%"});
    // Interval 1 loses all its 30 requests, 100 % against a bound of 50 %, but by interval 10 that
    // is 30 of 300, or 10 %. Dropped therefore holds in the verdict, and the answer is the outage
    // at 4 s, not 1 s.
    LimitWatch outageWatch(onlyOutages, 29.5);
    for (int n = 1; n <= 10; ++n)
    {
        IntervalFigures i = interval(n * 1.0, 30, n == 1 ? 0 : 30);
        if (n == 4)
        {
            i.outage = true;
            i.outageSec = 0.2;
            i.outageStartSec = 3.9;
        }
        outageWatch.intervalEnded(i);
    }
    const Verdict outageVerdict = judgeRun(onlyOutages, outageWatch.figures());
    EXPECT_DOUBLE_EQ(outageWatch.firstBrokenAt(outageVerdict), 4.0);

    const Verdict passed = judgeRun(limitsOf({"dropped=50%"}), outageWatch.figures());
    EXPECT_TRUE(passed.pass);
    // -1 stands for no time: a verdict without a broken limit has nothing to date, even though
    // this watch saw an outage.
    EXPECT_EQ(outageWatch.firstBrokenAt(passed), -1);
}

// Each interval carries only its own part of the outage: 0.4 s from 1.6 to 2.0, then two whole
// seconds, 2.4 s in all and one outage. The 2 s bound still holds after interval 3 (1.4 s) and
// breaks in interval 4.
TEST(VerdictTest, TheWatchCountsAnOutageOverSeveralIntervalsOnce)
{
    LimitWatch watch(limitsOf({"outages=1", "outage=2s"}), 0);
    for (int n = 1; n <= 5; ++n)
    {
        IntervalFigures i = interval(n * 1.0, 10, 10);
        i.outage = n >= 2 && n <= 4;
        // Intervals 1 and 5 also get 1.0 here with outage false; the sum of 2.4 shows that the
        // seconds count only where the flag is set.
        i.outageSec = n == 2 ? 0.4 : 1.0;
        i.outageStartSec = 1.6;
        watch.intervalEnded(i);
    }
    EXPECT_EQ(watch.figures().outages, 1u);
    EXPECT_DOUBLE_EQ(watch.figures().outageSec, 2.4);
    const Verdict verdict = judgeRun(limitsOf({"outages=1", "outage=2s"}), watch.figures());
    EXPECT_FALSE(verdict.pass);
    EXPECT_DOUBLE_EQ(watch.firstBrokenAt(verdict), 4.0);
}

// Fields of the same type have different values here, so a copy that mixes up two of them fails.
TEST(VerdictTest, TheIntervalsFiguresAreTheRecordsFields)
{
    IntervalRecord record;
    record.endSec = 4.5;
    record.sent = 30;
    record.received = 28;
    record.dropped = 2;
    record.maxMs = 37.4;
    record.outage = true;
    record.outageSec = 0.6;
    record.outageStartSec = 3.9;
    record.lineErrorsCounted = true;
    record.lineErrors = 3;
    record.outOfStep = 1;
    const IntervalFigures f = figuresOf(record);
    EXPECT_DOUBLE_EQ(f.endSec, 4.5);
    EXPECT_EQ(f.sent, 30u);
    EXPECT_EQ(f.received, 28u);
    EXPECT_EQ(f.dropped, 2u);
    EXPECT_DOUBLE_EQ(f.maxMs, 37.4);
    EXPECT_TRUE(f.outage);
    EXPECT_DOUBLE_EQ(f.outageSec, 0.6);
    EXPECT_DOUBLE_EQ(f.outageStartSec, 3.9);
    EXPECT_TRUE(f.lineErrorsCounted);
    EXPECT_EQ(f.lineErrors, 3u);
    EXPECT_EQ(f.outOfStep, 1u);
}

// A signal comes first and gives 128 plus its number: 2 gives 130, 15 gives 143, even if an output
// was lost too. Next, a run not completed or an output lost gives 1, then a broken limit gives 3,
// and otherwise the status is 0.
TEST(VerdictTest, TheExitStatusSaysTheMostSeriousOfWhatHappened)
{
    struct Case
    {
        const char* what;
        // In the cases' order: the signal's number or 0, whether the run completed, whether an
        // output was lost, whether a limit was broken.
        RunOutcome outcome;
        int status;
    };
    const Case cases[] = {
        {"completed, passed", {0, true, false, false}, 0},
        {"completed, a limit broken", {0, true, false, true}, 3},
        {"not completed (port lost)", {0, false, false, true}, 1},
        {"an output lost", {0, true, true, true}, 1},
        {"stopped by SIGINT", {2, true, false, true}, 130},
        {"stopped by SIGTERM, not completed", {15, false, true, false}, 143},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exitStatusOf(c.outcome), c.status) << c.what;
}

TEST(VerdictTest, TheRunsFiguresAreTheRecordsAndTheLinks)
{
    RunRecord record;
    record.end = RunEnd::Completed;
    record.requestsSent = 10;
    record.result.receivedPacketCount = 8;
    record.result.droppedPacketCount = 2;
    record.result.packetPerSec = 20.5;
    // Microseconds again. With two times the 99th percentile is the larger, 41.0 ms, the same as
    // the maximum. timedAnswers counts these two and not the 8 received.
    record.answerTimes.add(30000, 0, 0);
    record.answerTimes.add(41000, 0, 0);
    // The second number is the outage's length: 0.75 and 0.5 add up to the 1.25 s expected below.
    record.outages.push_back({1.0, 0.75, "Input/output error", true});
    record.outages.push_back({3.0, 0.5, "Input/output error", true});
    record.lineErrorsCounted = true;
    // The kinds of line error are added into one figure, 2 + 1 = 3.
    record.lineErrors.frame = 2;
    record.lineErrors.overrun = 1;
    LinkFigures link;
    link.wireLimitPerSec = 29.5;
    link.ofWireLimit = 0.695;
    link.wireLimitApplies = true;
    link.step.outOfStep = 3;
    const RunFigures f = figuresOf(record, link);
    EXPECT_EQ(f.sent, 10u);
    EXPECT_EQ(f.received, 8u);
    EXPECT_EQ(f.dropped, 2u);
    EXPECT_EQ(f.timedAnswers, 2u);
    EXPECT_DOUBLE_EQ(f.p99Ms, 41.0);
    EXPECT_DOUBLE_EQ(f.maxMs, 41.0);
    EXPECT_DOUBLE_EQ(f.answersPerSec, 20.5);
    EXPECT_DOUBLE_EQ(f.ofWireLimit, 0.695);
    EXPECT_TRUE(f.shareApplies);
    EXPECT_EQ(f.outages, 2u);
    EXPECT_DOUBLE_EQ(f.outageSec, 1.25);
    EXPECT_TRUE(f.lineErrorsCounted);
    EXPECT_EQ(f.lineErrors, 3u);
    EXPECT_EQ(f.outOfStep, 3u);

    link.wireLimitApplies = false; // a pseudo-terminal, faster than the wire
    EXPECT_FALSE(figuresOf(record, link).shareApplies);
}
