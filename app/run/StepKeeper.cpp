#include "app/run/StepKeeper.h"

#include "app/run/EmptyReadWait.h"
#include "app/run/PortAccess.h"
#include "app/run/RunContext.h"
#include "comm/SerialPortHandler.h"

#include <algorithm>
#include <cstring>

StepKeeper::StepKeeper(RunContext& run, EmptyReadWait& wait)
    : run(run), serial(serialHandlerOf(run.port)), wait(wait), counts(run.record.step),
      quietReads(std::max<uint32_t>(run.params.readByteTimeout, 1)),
      bound(waitBound(run.params, run.settings.baudRate, quietReads)),
      // Two byte times, and at least 4 ms for a simulator or a driver that hands bytes on a little late.
      burstLookMs(run.settings.baudRate > 0
                      ? std::max(4u, static_cast<unsigned>((20000 + run.settings.baudRate - 1) /
                                                           run.settings.baudRate))
                      : 4u)
{
}

void StepKeeper::beforeRequest(uint32_t request)
{
    requestCounted = false;
    const bool justWaited = settled;
    settled = false;
    if (!run.settings.resync)
    {
        if (serial != nullptr && serial->pendingInput() > 0)
            countOutOfStep();
        return;
    }
    if (missingOfDropped != 0)
    {
        const uint32_t missing = missingOfDropped;
        missingOfDropped = 0;
        if (waitForQuiet(request, missing) != 0)
            countOutOfStep();
        return;
    }
    if (setAsideWaiting() != 0)
    {
        countOutOfStep();
        watchBurst = true;
        // A device that keeps sending was just waited for to its bound: not twice per request.
        if (!justWaited)
            waitForQuiet(request, 0);
    }
}

bool StepKeeper::burstGoesOn(uint32_t request, uint64_t answerUs)
{
    if (!run.settings.resync || serial == nullptr)
        return false;
    bool more = serial->pendingInput() > 0;
    if (!more && (watchBurst || quickerThanTheWire(answerUs)))
        more = serial->waitForInput(burstLookMs, 1) > 0 && serial->pendingInput() > 0;
    watchBurst = more;
    if (!more)
        return false;
    ++counts.shiftedAnswers;
    countOutOfStep();
    waitForQuiet(request + 1, 0);
    settled = true;
    return true;
}

// An answer that took less than its request's and its own bytes' wire time, but at least half its own
// (so the port paces bytes, unlike a pseudo-terminal): its bytes were on their way before it was asked.
bool StepKeeper::quickerThanTheWire(uint64_t answerUs) const
{
    const int baud = run.settings.baudRate;
    if (answerUs == 0 || baud <= 0)
        return false;
    const double byteUs = 10.0 * 1e6 / baud;
    const double answerWireUs = byteUs * run.params.realtimeLength;
    const double us = static_cast<double>(answerUs);
    return us < answerWireUs + byteUs * std::strlen(run.params.realtimeCommand.c_str()) &&
           us >= answerWireUs / 2;
}

void StepKeeper::countOutOfStep()
{
    if (requestCounted)
        return;
    ++counts.outOfStep;
    requestCounted = true;
}

void StepKeeper::answerEnded(const AnswerOutcome& answer)
{
    const uint32_t length = run.params.realtimeLength;
    if (answer.dropped)
        watchBurst = true;
    if (run.settings.resync && answer.dropped && answer.received < length)
    {
        missingOfDropped = length - answer.received;
        budgetSpent = static_cast<uint64_t>(answer.emptyReads) + answer.errors;
        errorsOfDropped = answer.errors;
        silentOfDropped = answer.silentUs;
    }
}

RunClock::duration StepKeeper::waitBound(const TestParams& params, int baudRate, uint32_t quietReads)
{
    const double answerBytes =
        static_cast<double>(params.realtimeLength) + std::strlen(params.realtimeCommand.c_str());
    const double wireMs = baudRate > 0 ? 2.0 * answerBytes * 10.0 * 1000.0 / baudRate : 0.0;
    const double ms = 3.0 * std::min<uint32_t>(quietReads, 10000) + wireMs + 20.0;
    return std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
}

// Bytes waiting now, read and set aside: 0 when none. The serial port is looked at first, so that the
// common case reads nothing; another port (a test's stand-in) is read once.
uint32_t StepKeeper::setAsideWaiting()
{
    if (serial != nullptr && serial->pendingInput() == 0)
        return 0;
    const int r = run.port.read(scratch, sizeof scratch);
    if (r <= 0)
        return 0;
    counts.discardedBytes += static_cast<uint32_t>(r);
    return static_cast<uint32_t>(r);
}

// Reads and sets aside what comes until the line has been silent for a budget of empty reads (at least
// one), the wait reaches its bound, a stop is requested or the port fails. missing: the bytes a dropped
// answer still lacked (0 for none); when they all come here, the answer came late, whole. Gives the bytes
// set aside.
uint32_t StepKeeper::waitForQuiet(uint32_t request, uint32_t missing)
{
    const RunClock::time_point start = RunClock::now();
    uint32_t got = 0;
    uint32_t silent = 0;
    uint32_t emptyReads = 0;
    const uint64_t silentBefore = wait.silentUs();
    bool whole = false;
    while (!run.stopRequested())
    {
        const int r = run.port.read(scratch, sizeof scratch);
        if (r > 0)
        {
            got += static_cast<uint32_t>(r);
            silent = 0;
            wait.byteRead();
            if (missing != 0 && !whole && got >= missing)
            {
                whole = true;
                lateAnswerCame(RunClock::now() - start, emptyReads, wait.silentUs() - silentBefore);
            }
        }
        else if (r == 0)
        {
            if (!wait.silence(got < missing ? missing - got : 1))
                continue;
            ++emptyReads;
            ++counts.quietEmptyReads;
            if (++silent >= quietReads)
                break;
        }
        else
            break; // the reads of the next answer meet the failure and count it
        if (RunClock::now() - start >= bound)
        {
            deviceKeepsSending(request, RunClock::now() - start, got);
            break;
        }
    }
    counts.discardedBytes += got;
    return got;
}

// The budget that keeps such an answer: the answer is dropped at the empty read that fills its budget, so it
// needs one more than it met. Counted, and from the time its silences took: a budget of empty reads as short
// as the shortest one seen outlasts them however fast the next run's empty reads are, and a tenth more
// (and one) is the margin for a machine that runs faster or a device that answers a little later.
void StepKeeper::lateAnswerCame(RunClock::duration late, uint32_t emptyReads, uint64_t silentUs)
{
    ++counts.lateAnswers;
    counts.longestLateUs = std::max(counts.longestLateUs, microsecondsOf(late));
    const uint64_t counted = budgetSpent + emptyReads + 1;
    // An empty read is meant to be 1 ms of silence (the reader in looks counts exactly that): a shorter one
    // seen counts, down to half of it.
    const uint64_t shortest =
        wait.shortestUs() == 0 ? 1000 : std::clamp<uint64_t>(wait.shortestUs(), 500, 1000);
    const uint64_t timed = (silentOfDropped + silentUs + shortest - 1) / shortest + errorsOfDropped + 1;
    const uint64_t reads = std::max(counted, timed);
    const uint64_t needed = reads + reads / 10 + 1;
    counts.budgetForLate = static_cast<uint32_t>(
        std::max<uint64_t>(counts.budgetForLate, std::min<uint64_t>(needed, UINT32_MAX)));
}

void StepKeeper::deviceKeepsSending(uint32_t request, RunClock::duration waited, uint32_t got)
{
    if (counts.unquietWaits++ != 0)
        return;
    run.listeners.say(
        Diagnostic::Note,
        wxT("The line did not fall silent before request %u: %u bytes came in %u ms and were set ")
            wxT("aside, and requests go out while the device keeps sending"),
        static_cast<unsigned>(request), static_cast<unsigned>(got),
        static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}
