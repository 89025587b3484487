#include "app/schedule/SchedulePacing.h"

#include "app/run/RunContext.h"
#include "app/run/RunTimeline.h"
#include "app/schedule/ScheduleRate.h"

#include <wx/string.h>
#include <wx/utils.h>

#include <algorithm>

namespace
{
// The longest sleep while a request waits for its slot: the run still sees a stop, the end of its time
// and the end of an interval within it.
const uint64_t longestWaitUs = 10000;

uint64_t microsecondsSince(RunClock::time_point start)
{
    return microsecondsOf(RunClock::now() - start);
}
} // namespace

SchedulePacing::SchedulePacing(RunContext& run, RunTimeline& timeline)
    : run(run), timeline(timeline), schedule(run.settings.rateHz, microsecondsSince(run.start)),
      figures(schedule)
{
    const std::string command = run.params.realtimeCommand.c_str(); // up to its first NUL, as it is sent
    const std::string tooFast = lineCapacityText(run.settings.rateHz, run.settings.baudRate, command.size(),
                                                 run.params.realtimeLength);
    if (!tooFast.empty())
        run.listeners.say(Diagnostic::Warning, wxT("%s"), wxString::FromUTF8(tooFast).wc_str());
}

uint64_t SchedulePacing::nowUs() const
{
    return microsecondsSince(run.start);
}

bool SchedulePacing::toEnd() const
{
    return run.stopRequested() || timeline.timeIsUp();
}

bool SchedulePacing::awaitTurn()
{
    next = schedule.next(nowUs(), lineFreeUs);
    waitingForSlot = true;
    for (uint64_t now = nowUs(); now < next.sendUs && !toEnd(); now = nowUs())
    {
        wxMicroSleep(static_cast<unsigned long>(std::min(next.sendUs - now, longestWaitUs)));
        timeline.tick();
    }
    waitingForSlot = false;
    return !toEnd();
}

void SchedulePacing::requestGoes()
{
    schedule.take(next);
    figures.requestSent(next);
    sentUs = nowUs();
}

void SchedulePacing::answerEnded(const AnswerOutcome& answer, bool timed, uint64_t answerUs)
{
    const uint64_t now = nowUs();
    // A timed answer ended at its last byte; the others when the reader gave them up, which is now.
    const uint64_t end = timed ? std::min(now, sentUs + answerUs) : now;
    const bool whole = !answer.dropped;
    figures.answerEnded(end, whole, whole && timed ? answerUs : end - std::min(end, sentUs));
    lineFreeUs = end;
}

void SchedulePacing::answerCut()
{
    const uint64_t now = nowUs();
    figures.answerEnded(now, false, 0);
    lineFreeUs = now;
}

void SchedulePacing::intervalEnds(IntervalRecord& ended)
{
    // While the line is busy (an answer awaited, the line let fall silent) the slots that passed are
    // missed already: they count in the interval in which they came, not in the one of the next request.
    if (!waitingForSlot)
        figures.slotsMissed(schedule.passedBy(nowUs()));
    ended.scheduled = true;
    ended.schedule = figures.endInterval();
    run.listeners.slotsTimed(figures.latency());
}

bool SchedulePacing::intervalHolds() const
{
    return figures.interval().slots != 0;
}

void SchedulePacing::runEnds(RunRecord& record)
{
    if (!finished)
    {
        const uint64_t now = nowUs();
        // A slot due as the run's time ran out, or after, is not the run's: only those before its end
        // can be missed.
        const uint64_t durationUs = run.settings.durationMs * 1000;
        const uint64_t lastDue = durationUs != 0 ? std::min(now, durationUs - 1) : now;
        figures.finish(now, schedule.closeAt(lastDue));
        finished = true;
        run.listeners.slotsTimed(figures.latency());
    }
    record.scheduled = true;
    record.schedule = figures.run();
}

std::unique_ptr<RequestPacing> requestPacing(RunContext& run, RunTimeline& timeline)
{
    if (run.settings.rateHz > 0)
        return std::make_unique<SchedulePacing>(run, timeline);
    return std::make_unique<RequestPacing>();
}
