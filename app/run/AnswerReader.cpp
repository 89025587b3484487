#include "app/run/AnswerReader.h"

#include "app/run/AnswerClock.h"
#include "app/run/EmptyReadWait.h"
#include "app/run/PortWatch.h"
#include "app/run/RunContext.h"
#include "comm/CommunicationBase.h"

#include <wx/thread.h>

AnswerReader::AnswerReader(RunContext& run, EmptyReadWait& wait, PortWatch& watch)
    : run(run), wait(wait), watch(watch), length(run.params.realtimeLength),
      budget(run.params.readByteTimeout)
{
}

AnswerOutcome AnswerReader::read(AnswerBuffers& buffers, AnswerClock* clock)
{
    AnswerOutcome answer;
    const uint64_t silentBefore = wait.silentUs();
    while (length != 0)
    {
        const int r = run.port.read(&buffers.answer[answer.received], 1);
        Step step = Step::Next;
        if (r == 1)
            step = byteArrived(answer, clock);
        else if (r == 0)
            step = nothingCame(answer, buffers);
        else if (r == -1)
            step = readFailed(answer);
        else
            step = undefinedResult(answer, r);
        if (step == Step::Again)
            continue;
        if (step == Step::Ended)
            break;
        // The budget first: with a budget of 0 even a byte ends the answer, dropped.
        if (budgetSpent(answer, r == 1))
        {
            answer.dropped = true;
            answer.portGone = watch.goneToRideOut();
            break;
        }
        if (answer.received >= length)
            break;
    }
    answer.silentUs = wait.silentUs() - silentBefore;
    return answer;
}

AnswerReader::Step AnswerReader::byteArrived(AnswerOutcome& answer, AnswerClock* clock)
{
    if (clock != nullptr)
        clock->byteArrived(answer.received);
    ++answer.received;
    watch.byteRead();
    wait.byteRead();
    return Step::Next;
}

AnswerReader::Step AnswerReader::nothingCame(AnswerOutcome& answer, AnswerBuffers& buffers)
{
    if (!wait.silence(length - answer.received))
        return Step::Again;
    ++answer.emptyReads;
    ++buffers.emptyReads[answer.received];
    if (answer.received == 0)
        ++answer.emptyBeforeFirst;
    return Step::Next;
}

AnswerReader::Step AnswerReader::readFailed(AnswerOutcome& answer)
{
    if (watch.errorRead())
    {
        answer.portGone = true;
        return Step::Ended;
    }
    run.listeners.diagnostic(Diagnostic::Note, wxT("error"));
    wxThread::Sleep(1);
    ++answer.errors;
    return Step::Next;
}

// A read that neither gave a byte, nor nothing, nor failed as the port says it fails: no read after it can
// be trusted to end the answer, which would otherwise spin at full speed for ever. It counts as a failed
// read that ends the answer, dropped, and it spends the budget of errors like one (the port is taken for
// gone after a budget of them).
AnswerReader::Step AnswerReader::undefinedResult(AnswerOutcome& answer, int result)
{
    if (!undefinedSaid)
        run.listeners.say(Diagnostic::Failure, undefinedReadText, result);
    undefinedSaid = true;
    watch.errorRead();
    ++answer.errors;
    answer.dropped = true;
    answer.portGone = watch.goneToRideOut();
    return Step::Ended;
}

bool AnswerReader::budgetSpent(const AnswerOutcome& answer, bool gotByte) const
{
    return static_cast<uint64_t>(answer.emptyReads) + answer.errors >= budget || watch.gone() ||
           (!gotByte && run.stopRequested());
}
