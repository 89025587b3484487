#pragma once

#include "app/run/RequestPacing.h"
#include "app/schedule/RequestSchedule.h"
#include "app/schedule/ScheduleFigures.h"

#include <cstdint>
#include <memory>

class RunTimeline;
struct RunContext;

// Requests at a fixed rate (RunSettings::rateHz): each waits for its slot on the run's clock, a request
// whose slot came while the answer before it was arriving goes out at once after it, and the slots that
// passed with no request are missed. The figures timed from the slots go into each interval and the record.
class SchedulePacing : public RequestPacing
{
public:
    // The schedule's first slot is now. Says at once when the line cannot carry the rate.
    SchedulePacing(RunContext& run, RunTimeline& timeline);

    bool awaitTurn() override;
    void requestGoes() override;
    void answerEnded(const AnswerOutcome& answer, bool timed, uint64_t answerUs) override;
    void answerCut() override;
    void intervalEnds(IntervalRecord& ended) override;
    bool intervalHolds() const override;
    void runEnds(RunRecord& record) override;

private:
    // Microseconds since the run's start.
    uint64_t nowUs() const;
    bool toEnd() const;

    RunContext& run;
    RunTimeline& timeline;
    RequestSchedule schedule;
    ScheduleFigures figures;
    ScheduledRequest next;
    uint64_t sentUs = 0;
    // When the last answer ended or was given up: a slot that came before it was waited for by the line.
    uint64_t lineFreeUs = 0;
    bool finished = false;
    bool waitingForSlot = false; // in awaitTurn, the next request's slot not yet come
};

// The pacing of a run: its schedule with --rate, else the default (at once after each answer).
std::unique_ptr<RequestPacing> requestPacing(RunContext& run, RunTimeline& timeline);
