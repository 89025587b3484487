#include "app/scripted/ChartListener.h"

#include "app/ConsoleFilter.h"
#include "app/run/DiagnosisListener.h"
#include "app/scripted/JsonResult.h"
#include "app/scripted/VerdictListener.h"
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

#include <cmath>

ChartListener::ChartListener(const std::string& path, const std::string& logFile,
                             const VerdictListener* verdict, const DiagnosisListener* diagnosis)
    : path(path), logFile(logFile), verdict(verdict), diagnosis(diagnosis)
{
}

void ChartListener::intervalEnded(const IntervalRecord& interval)
{
    intervals.add(interval);
}

void ChartListener::runEnded(const RunEndedEvent& e)
{
    fillFromRecord(e);
    if (!path.empty() && tookPlace(e.record.end))
        write();
}

// As the log reader reads the same run back from its log (chart/RunLogReader.h), so the chart of the run
// and the chart of its log agree.
void ChartListener::fillFromRecord(const RunEndedEvent& e)
{
    const RunRecord& record = e.record;
    const LinkFigures& link = e.link;
    RunSeries& s = model;
    s.port = e.params.port;
    s.startTime = startTimeFromLogName(logFile);
    s.answersPerSecond = record.result.packetPerSec;
    s.received = record.result.receivedPacketCount;
    s.dropped = record.result.droppedPacketCount;
    s.emptyReads = record.emptyReadTable;
    s.logName = logFile.substr(logFile.find_last_of("/\\") + 1);
    s.interrupted = record.end == RunEnd::Interrupted;
    s.baudRate = link.baudRate;
    s.reader = readerName(link.reader);
    s.ofWireLimit = link.ofWireLimit;
    s.stepCounted = true;
    s.resync = link.step.resync;
    s.outOfStep = link.step.outOfStep;
    s.discardedBytes = link.step.discardedBytes;
    s.lateAnswers = link.step.lateAnswers;
    // As the LINK section writes it.
    s.longestLateMs = std::round(static_cast<double>(link.step.longestLateUs)) / 1000.0;
    const AnswerTimes::Summary times = record.answerTimes.summary();
    s.timed = true;
    s.answerTimes = record.answerTimes.histogram();
    s.medianMs = times.medianUs / 1000.0;
    s.p99Ms = static_cast<double>(times.p99Us) / 1000.0;
    s.requestBytes = static_cast<uint32_t>(requestBytes(e.params));
    s.answerBytes = e.params.realtimeLength;
    s.intervals = intervals.points();
    s.intervalsPerPoint = intervals.perPoint();
    s.outages.clear();
    for (const Outage& outage : record.outages)
        if (s.outages.size() < RunSeries::maxOutages)
            s.outages.push_back({outage.t, outage.seconds, !outage.back});
    fillCauses();
    fillVerdict();
}

// As the log's VERDICT section has it: only a run judged (limits given, or no answer at all).
void ChartListener::fillVerdict()
{
    RunSeries& s = model;
    s.judged = false;
    s.brokenLimits.clear();
    if (verdict == nullptr || !verdict->judged() || verdict->verdict().outcomes.empty())
        return;
    const Verdict& v = verdict->verdict();
    s.judged = true;
    s.pass = v.pass;
    s.limitsJudged = static_cast<uint32_t>(v.outcomes.size());
    for (const LimitOutcome& o : v.outcomes)
        if (!o.held)
            s.brokenLimits.push_back(outcomeText(o, verdict->figures()));
}

// As the log's section of the causes writes them (three decimals).
void ChartListener::fillCauses()
{
    RunSeries& s = model;
    s.causes.clear();
    if (diagnosis == nullptr)
        return;
    const auto asLogged = [](double value) { return std::round(value * 1000.0) / 1000.0; };
    for (const Diagnosis& d : diagnosis->causes())
        s.causes.push_back({d.cause, asLogged(d.periodBytes), asLogged(d.periodMs), d.positions});
}

void ChartListener::write()
{
    // One writer for both outputs: a file (kept whole or not made), or standard output for "-".
    std::string reason;
    ok = writeResultFile(path, renderStallChart({model}), reason);
    if (ok)
        return;
    const std::string error = "cannot write " + path + ": " + reason;
    const ConsoleFilter::As failure(ConsoleFilter::Kind::Failure);
    Logger::log(wxT("Cannot write the stall chart: %s"),
                UnicodeHelper::fromByteString(error.c_str()).wc_str());
}
