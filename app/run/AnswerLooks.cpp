#include "app/run/AnswerLooks.h"

#include "app/run/AnswerClock.h"
#include "app/run/PortWatch.h"
#include "app/run/RunContext.h"
#include "comm/CommunicationBase.h"

#include <wx/thread.h>

#include <algorithm>

namespace
{
// The longest a wait on a silent line lasts before the stop and the run's time are looked at.
const uint32_t longestSilentWaitMs = 10;
// A look that brings its bytes this much later than the line could have is not yet a silence.
const std::chrono::milliseconds emptyRead(1);
// Bytes that come more at once than this (and than a quarter of a millisecond carries) were held back
// and handed on together: the line is silent after them, not flowing.
const uint32_t trickleBytes = 2;
} // namespace

struct AnswerLooks::Reading
{
    AnswerBuffers& buffers;
    AnswerClock* clock;
    AnswerOutcome answer;
    // Silent: since when the line has been (a stretch whose whole milliseconds are empty reads). Flowing:
    // the look that brought the last bytes.
    bool silent = true;
    RunClock::time_point since = RunClock::now();
    uint32_t counted = 0; // empty reads of this silent stretch so far
    bool gotByte = false; // the last wait and read brought a byte
    bool emptyPromise = false;
};

AnswerLooks::AnswerLooks(RunContext& run, PortWatch& watch, Wait wait)
    : run(run), watch(watch), wait(std::move(wait)), length(run.params.realtimeLength),
      budget(run.params.readByteTimeout),
      byteTime(run.settings.baudRate > 0 ? std::chrono::nanoseconds(10000000000LL / run.settings.baudRate)
                                         : RunClock::duration::zero())
{
}

AnswerOutcome AnswerLooks::read(AnswerBuffers& buffers, AnswerClock* clock)
{
    Reading r{buffers, clock, AnswerOutcome()};
    while (length != 0 && r.answer.received < length)
    {
        if ((r.silent ? silentWait(r) : flowingLook(r)) == Step::Ended)
            break;
        if (budgetSpent(r))
        {
            r.answer.dropped = true;
            r.answer.portGone = watch.goneToRideOut();
            break;
        }
    }
    return r.answer;
}

// Up to the millisecond at which the budget would be spent (at most a few of them): the next byte, or the
// silence counted.
AnswerLooks::Step AnswerLooks::silentWait(Reading& r)
{
    const uint64_t spent = static_cast<uint64_t>(r.answer.emptyReads) + r.answer.errors;
    const uint64_t left = budget > spent ? budget - spent : 1;
    const RunClock::time_point until =
        r.since + emptyRead * (r.counted + std::min<uint64_t>(left, longestSilentWaitMs));
    const RunClock::duration timeout = std::max(until - RunClock::now(), RunClock::duration::zero());
    const int ready = wait(1, static_cast<unsigned int>(microsecondsOf(timeout)));
    if (onWait)
        onWait();
    if (ready == 0)
    {
        countSilence(r, false);
        r.gotByte = false;
        return Step::Next;
    }
    // Bytes, a hang-up, or a wait that failed: the read tells which.
    return take(r, true);
}

// While bytes flow: a look's worth of them, or the time the line needed for them and an empty read more.
AnswerLooks::Step AnswerLooks::flowingLook(Reading& r)
{
    const uint32_t missing = length - r.answer.received;
    const uint32_t inTwoMs = byteTime.count() > 0 ? static_cast<uint32_t>(std::chrono::milliseconds(2) / byteTime) : 0;
    const uint32_t look = std::min(missing, std::max(lookBytes, inTwoMs));
    const RunClock::time_point until = r.since + wireTime(look) + emptyRead;
    const RunClock::duration timeout = std::max(until - RunClock::now(), RunClock::duration::zero());
    const int ready = wait(look, static_cast<unsigned int>(microsecondsOf(timeout)));
    if (onWait)
        onWait();
    if (ready == 0)
    {
        // Nothing in the whole look: the line fell silent right after the last bytes.
        r.silent = true;
        r.counted = 0;
        countSilence(r, false);
        r.gotByte = false;
        return Step::Next;
    }
    return take(r, false);
}

// Reads what came, up to the end of the answer, and sees whether the line flows or is silent after it.
AnswerLooks::Step AnswerLooks::take(Reading& r, bool fromSilence)
{
    const uint32_t at = r.answer.received;
    // Whether the line fell silent is judged at the read's start: a reader kept from running after its read
    // (a busy machine) would otherwise take its own delay for the line's silence.
    const RunClock::time_point reading = RunClock::now();
    const int got = run.port.read(&r.buffers.answer[at], static_cast<int>(length - at));
    if (got < 0)
        return failed(r, got);
    if (got == 0)
    {
        // Waiting bytes that a read does not find: not trusted twice in a row, so that this cannot spin.
        if (r.emptyPromise)
            wxThread::Sleep(1);
        r.emptyPromise = true;
        countSilence(r, false);
        r.gotByte = false;
        return Step::Next;
    }
    const RunClock::time_point now = RunClock::now();
    if (r.silent)
        countSilence(r, true);
    const uint32_t n = std::min(static_cast<uint32_t>(got), length - at);
    const RunClock::time_point lookStart = r.since;
    // Held-back bytes handed on together, or a look that the line could have filled by an empty read more.
    const uint32_t inQuarterMs =
        byteTime.count() > 0 ? static_cast<uint32_t>(std::chrono::microseconds(250) / byteTime) : 0;
    const bool heldBack = fromSilence && n > trickleBytes + inQuarterMs;
    // A read that took the rest of the answer tells nothing of a silence: a reader that woke late finds
    // the rest there whether or not the line paused.
    const bool tookTheRest = at + n >= length;
    const bool fellSilent = !fromSilence && !tookTheRest && reading - lookStart >= wireTime(n) + emptyRead;
    for (uint32_t i = 0; i < n; ++i)
        if (r.clock != nullptr)
            r.clock->byteArrivedBy(at + i, fellSilent ? lookStart + wireTime(i + 1)
                                                      : std::max(fromSilence ? now : lookStart,
                                                                 now - wireTime(n - 1 - i)));
    r.answer.received += n;
    r.gotByte = true;
    r.emptyPromise = false;
    watch.byteRead();
    r.silent = heldBack || fellSilent;
    r.since = fellSilent ? lookStart + wireTime(n) : now;
    r.counted = 0;
    if (fellSilent && r.answer.received < length)
        countSilence(r, false);
    return Step::Next;
}

// The whole milliseconds of the silent stretch so far that are not counted yet, at the position awaited;
// up to the budget, or short of it when a byte came (it came before the budget was spent).
void AnswerLooks::countSilence(Reading& r, bool byteCame)
{
    const RunClock::duration silentFor = RunClock::now() - r.since;
    const uint64_t whole = silentFor > RunClock::duration::zero() ? static_cast<uint64_t>(silentFor / emptyRead) : 0;
    if (whole <= r.counted)
        return;
    const uint64_t spent = static_cast<uint64_t>(r.answer.emptyReads) + r.answer.errors;
    const uint64_t left = budget > spent ? budget - spent : 0;
    const uint64_t most = byteCame ? (left > 0 ? left - 1 : 0) : left;
    const uint32_t add = static_cast<uint32_t>(std::min(whole - r.counted, most));
    r.counted += add;
    r.answer.emptyReads += add;
    r.answer.silentUs += static_cast<uint64_t>(add) * 1000;
    r.buffers.emptyReads[r.answer.received] += add;
    if (r.answer.received == 0)
        r.answer.emptyBeforeFirst += add;
}

// A read that failed (-1), as AnswerReader counts it, or a result the port does not define, which ends
// the answer as an error.
AnswerLooks::Step AnswerLooks::failed(Reading& r, int result)
{
    r.gotByte = false;
    if (result == -1)
    {
        if (watch.errorRead())
        {
            r.answer.portGone = true;
            return Step::Ended;
        }
        run.listeners.diagnostic(Diagnostic::Note, wxT("error"));
        wxThread::Sleep(1);
        ++r.answer.errors;
        // The error spent its part of the budget: its millisecond is no silence as well.
        r.silent = true;
        r.since = RunClock::now();
        r.counted = 0;
        return Step::Next;
    }
    if (!undefinedSaid)
        run.listeners.say(Diagnostic::Failure, undefinedReadText, result);
    undefinedSaid = true;
    watch.errorRead();
    ++r.answer.errors;
    r.answer.dropped = true;
    r.answer.portGone = watch.goneToRideOut();
    return Step::Ended;
}

bool AnswerLooks::budgetSpent(const Reading& r) const
{
    return static_cast<uint64_t>(r.answer.emptyReads) + r.answer.errors >= budget || watch.gone() ||
           (!r.gotByte && run.stopRequested());
}

RunClock::duration AnswerLooks::wireTime(uint32_t bytes) const
{
    return byteTime * bytes;
}
