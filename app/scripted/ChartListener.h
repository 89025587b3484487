#pragma once

#include "app/run/RunEvents.h"
#include "chart/IntervalLog.h"
#include "chart/RunSeries.h"

#include <string>

class DiagnosisListener;
class VerdictListener;

// The stall chart of a run (--svg): its model (RunSeries, the one the log reader fills from a log) filled
// here from the run's events, in one place, so that a field the run adds reaches the chart here; written
// once the run is over, when it took place.
class ChartListener : public RunListener
{
public:
    // path: the chart's file ("-": standard output); logFile: the run's log, whose name dates the run;
    // verdict: the run's judge, which hears the run's end before this (its verdict in the legend, as the
    // log's VERDICT section gives it to a chart of the log); null for none.
    // diagnosis: why the link was slow, heard before this too (its stalls are marked on the bars), or null.
    ChartListener(const std::string& path, const std::string& logFile,
                  const VerdictListener* verdict = nullptr, const DiagnosisListener* diagnosis = nullptr);

    void intervalEnded(const IntervalRecord& interval) override;
    void runEnded(const RunEndedEvent& e) override;

    // The model as the run filled it (complete once the run ended).
    const RunSeries& series() const { return model; }
    // False when the chart could not be written (said in the log).
    bool written() const { return ok; }

private:
    void fillFromRecord(const RunEndedEvent& e);
    void fillVerdict();
    void fillCauses();
    void write();

    std::string path;
    std::string logFile;
    const VerdictListener* verdict;
    const DiagnosisListener* diagnosis;
    RunSeries model;
    ThinnedIntervals intervals;
    bool ok = true;
};
