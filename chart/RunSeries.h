#pragma once

#include "chart/IntervalLog.h"
#include "chart/LatencyHistogram.h"
#include "chart/ThinnedIntervals.h"

#include <cstdint>
#include <string>
#include <vector>

// One serialtest run as the stall chart shows it: what names it in the legend, and its empty-read
// table (how many empty reads the run counted while it waited for each byte position of the answers).
// The one model behind the chart: the log reader fills it from a log, a listener of the run from the
// run's events, both through the same fields and the calls below for what comes as the run goes.
struct RunSeries
{
    // One interval ended: kept in the thinned timeline (intervals, intervalsPerPoint).
    void addInterval(const IntervalLine& interval);
    // The port went away atSec seconds after the start (up to maxOutages are kept).
    void portGone(double atSec);
    // The port that went away last came back after seconds (back), or was still gone after them when
    // the run ended (not back).
    void portBack(double seconds, bool back);

    // The port as the run named it: the operator's bytes, not necessarily UTF-8.
    std::string port;
    // When the run started: "2026-12-15 10:38:16", or only "10:38:16" when the date is not known.
    std::string startTime;
    // The run's packetPerSec (received answers per second).
    double answersPerSecond = 0.0;
    uint32_t received = 0;
    uint32_t dropped = 0;
    // One count per byte position, from position 0.
    std::vector<uint32_t> emptyReads;
    // The log file's name (its last component), which tells runs of one port and one second apart; empty
    // when not known.
    std::string logName;
    // A stop signal ended the run before all its requests were sent.
    bool interrupted = false;
    // The log stops before the run's end (after whole lines: a run that was killed); the series holds
    // what it got that far.
    bool cutShort = false;
    // From the run's LINK section, when it has one (scripted runs): the line speed, the reader and the
    // share of the wire limit the run reached. A negative share: not known (the dialogue's runs). A log
    // without the section is of a run at 19200 baud, the dialogue's rate.
    int baudRate = 19200;
    std::string reader;
    double ofWireLimit = -1.0;
    // From the LINK section too, where it has them: whether the run kept its requests in step with the
    // answers (resync) and its counts of requests out of step, bytes set aside and dropped answers that
    // came whole later, with the longest of those delays. stepCounted false: not known (older logs).
    bool stepCounted = false;
    bool resync = false;
    uint32_t outOfStep = 0;
    uint32_t discardedBytes = 0;
    uint32_t lateAnswers = 0;
    double longestLateMs = 0.0;
    // From the VERDICT section, where the run was judged (limits given, or requests that got no answer):
    // whether it passed, how many limits it was judged by, and the broken ones as the verdict says them
    // ("dropped 5.00 % > 0.50 %", "no answer to 5 requests"). judged false: not judged (the section's
    // absent), and the legend says nothing of it.
    bool judged = false;
    bool pass = false;
    uint32_t limitsJudged = 0;
    std::vector<std::string> brokenLimits;

    // A timed run (a scripted one, whose log has its answer times): the received answers' times in a
    // bounded histogram; the median and the 99th percentile of those times as its answer-time report
    // gives them; and what one answer's wire time follows from: request and answer bytes, and the line
    // rate (baudRate above, 19200 where the log names none).
    bool timed = false;
    LatencyHistogram answerTimes;
    double medianMs = 0.0;
    double p99Ms = 0.0;
    // How many answers the run timed, as its answer-time report counts them (0: not known). Fewer times
    // than that in answerTimes: the log was cut short in their rows, and the chart says so.
    uint64_t answerCount = 0;
    uint32_t requestBytes = 0;
    uint32_t answerBytes = 0;

    // The run over time, where its log has interval lines: at most a few thousand points
    // (ThinnedIntervals), each standing for intervalsPerPoint intervals of the run.
    std::vector<IntervalLine> intervals;
    std::size_t intervalsPerPoint = 1;
    ThinnedIntervals thinning; // how addInterval keeps the intervals
    // The times the port was gone (--reopen), from the log's lines of the port going and coming back: when
    // (seconds since the start), how long, and whether it was still gone when the log ends (open: up to
    // the run's end). At most maxOutages are kept; the intervals' outage figures still cover the rest.
    struct Outage
    {
        double startSec = 0;
        double seconds = 0;
        bool open = true;
    };
    static constexpr std::size_t maxOutages = 4096;
    std::vector<Outage> outages;

    // The causes the run named for a slow link (its log's section, chart/DiagnosisSection.h), the
    // adapter's first: each with its stall period (0: none, a control unit's wait) and the positions of
    // its stalls, which the chart marks on the bars. Empty for a clean link and for older logs.
    struct Cause
    {
        std::string cause;
        double periodBytes = 0.0;
        double periodMs = 0.0;
        std::vector<uint32_t> positions;
    };
    std::vector<Cause> causes;
};
