#include "app/run/RequestLoop.h"

#include "app/run/PortAccess.h"
#include "app/run/RunContext.h"
#include "app/schedule/SchedulePacing.h"
#include "chart/RunLogText.h"
#include "comm/CommunicationBase.h"
#include "comm/SerialPortHandler.h"

namespace
{
// Sends the request whole: what the port does not take at once goes out under a time-out of its wire
// time plus a margin. The number of bytes that went out, or -1 when the port reported an error (the
// reads that follow report it too).
int sendWhole(CommunicationBase& port, const std::string& command)
{
    const int length = static_cast<int>(command.size());
    const int sent = port.write(command.data(), length);
    if (sent < 0 || sent >= length)
        return sent;
    const int rest = port.writeTimed(command.data() + sent, length - sent);
    return rest < 0 ? -1 : sent + rest;
}

// The answer that the port's going away cut off is neither received nor dropped: its request goes out
// again once the port is back. Its bytes are set aside with whatever else was pending; its empty reads
// happened, and stay in the sum as in the empty-read table.
void countCutOff(const AnswerOutcome& answer, TestResult& result)
{
    result.emptyReadSum += answer.emptyReads;
}

// The prompt reader reads in looks where the port can wait for a number of bytes; a budget of 0 drops each
// answer at its first read of one byte, as the dialogue does, and keeps that reader.
std::unique_ptr<AnswerLooks> answerLooks(RunContext& run, PortWatch& watch)
{
    if (run.settings.reader != RunReader::Prompt || run.params.readByteTimeout == 0)
        return nullptr;
    AnswerLooks::Wait wait = run.settings.waitForBytes;
    if (SerialPortHandler* serial = serialHandlerOf(run.port); !wait && serial != nullptr)
        wait = [serial](unsigned int count, unsigned int us) { return serial->waitForBytes(count, us); };
    if (!wait)
        return nullptr;
    return std::make_unique<AnswerLooks>(run, watch, std::move(wait));
}

void countAnswer(const AnswerOutcome& answer, TestResult& result)
{
    if (answer.dropped)
        ++result.droppedPacketCount;
    else
        ++result.receivedPacketCount;
    result.readByteSum += answer.received;
    result.emptyReadSum += answer.emptyReads;
}
} // namespace

RequestLoop::RequestLoop(RunContext& run, AnswerBuffers& buffers, LineErrorTally& tally)
    : ctx(run), buffers(buffers), tally(tally), command(run.params.realtimeCommand.c_str()),
      clock(run.settings.timeAnswers ? &answerClock : nullptr), wait(run.settings, run.port), timeline(run),
      step(run, wait), watch(run), reader(run, wait, watch), looks(answerLooks(run, watch)),
      afterRequest(run, timeline), pacing(requestPacing(run, timeline))
{
    timeline.intervalsFrom(*pacing);
    // A long answer, or a long wait for the line to fall silent after a drop, does not hold an interval
    // open past its end, nor the live line still.
    if (timeline.isActive())
    {
        wait.everyEmptyRead([this] { timeline.tick(); });
        if (looks)
            looks->everyWait([this] { timeline.tick(); });
    }
}

RunEnd RequestLoop::run()
{
    uint32_t i = 0;
    while (i < ctx.params.sampleCount && !ctx.stopRequested() && !timeline.timeIsUp())
    {
        const Next next = oneRequest(i);
        if (next == Next::End)
            return finish(end);
        if (next == Next::Request)
            ++i;
    }
    // A stop signal during the last answer counts as well: the operator asked to stop.
    return finish(ctx.stopRequested() ? RunEnd::Interrupted : RunEnd::Completed);
}

RunEnd RequestLoop::finish(RunEnd how)
{
    // The slots missed at the end go into the last interval.
    pacing->runEnds(ctx.record);
    timeline.finish();
    return how;
}

RequestLoop::Next RequestLoop::oneRequest(uint32_t request)
{
    timeline.holdIntervals();
    step.beforeRequest(request);
    const bool due = pacing->awaitTurn();
    if (ctx.stopRequested())
    {
        end = RunEnd::Interrupted;
        return Next::End;
    }
    if (!due)
    {
        // The run's time passed while the request waited for its slot.
        end = RunEnd::Completed;
        return Next::End;
    }
    pacing->requestGoes();
    send(request);
    if (ctx.params.interWriteDelay != 0)
        afterRequest.wait(clock);
    const AnswerOutcome answer = looks ? looks->read(buffers, clock) : reader.read(buffers, clock);
    watch.answerEnded(answer.received);
    if (answer.portGone)
        return rideOutOutage(answer);
    answerEnded(request, answer);
    if (watch.gone())
    {
        ctx.listeners.say(Diagnostic::Failure,
                          wxT("") RUN_LOG_ONLY_ERRORS wxT(": run ended after %u of %u requests"),
                          static_cast<unsigned>(request + 1), static_cast<unsigned>(ctx.params.sampleCount));
        watch.sayWhenPortWent();
        end = RunEnd::EndedOnErrors;
        return Next::End;
    }
    return Next::Request;
}

void RequestLoop::send(uint32_t request)
{
    if (clock != nullptr)
        clock->requestStarts();
    const int sent = sendWhole(ctx.port, command);
    const int length = static_cast<int>(command.size());
    if (sent >= 0 && sent < length && !shortRequestSaid)
    {
        ctx.listeners.say(Diagnostic::Note, wxT("RT command not sent whole: %d of %d bytes went out"), sent,
                          length);
        shortRequestSaid = true;
    }
    ctx.listeners.requestSent(request, sent);
}

RequestLoop::Next RequestLoop::rideOutOutage(const AnswerOutcome& answer)
{
    countCutOff(answer, ctx.record.result);
    timeline.cutOff(answer);
    pacing->answerCut();
    // While the port is gone the intervals are told as they end.
    timeline.tellHeldIntervals();
    end = watch.rideOut(tally, timeline);
    return end == RunEnd::Completed ? Next::SameRequest : Next::End;
}

void RequestLoop::answerEnded(uint32_t request, const AnswerOutcome& read)
{
    AnswerOutcome answer = read;
    if (!answer.dropped && answer.received != 0 && answer.received == ctx.params.realtimeLength &&
        step.burstGoesOn(request, clock != nullptr ? clock->answerUs() : 0))
    {
        answer.dropped = true;
        answer.shifted = true;
    }
    RunRecord& record = ctx.record;
    record.requestsSent = request + 1;
    countAnswer(answer, record.result);
    step.answerEnded(answer);
    const bool timed = clock != nullptr && !answer.dropped && ctx.params.realtimeLength != 0;
    if (timed)
        clock->addTo(record.answerTimes);
    const AnswerEndedEvent event{request, answer, timed, timed ? clock->answerUs() : 0,
                                 buffers.answer.data()};
    ctx.listeners.answerEnded(event);
    pacing->answerEnded(answer, timed, event.answerUs);
    timeline.answered(answer, timed ? clock : nullptr);
    timeline.tellHeldIntervals();
}
