#include "app/run/SerialTestRun.h"

#include "platform/Console.h"
#include "platform/StopSignal.h"
#include "app/ConsoleFilter.h"
#include "app/run/Reports.h"
#include "app/run/RunIntervals.h"
#include "platform/SleepPeriod.h"
#include "chart/RunLogText.h"
#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "comm/UnicodeHelper.h"
#include "serial/EmergencyRelease.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
// The progress line shows positions 0 and 8, so the buffer always reaches position 8; zeroed, so a
// position that no answer has reached shows 0.
const std::size_t progressPositions = 9;

using Clock = std::chrono::steady_clock;

// What one run keeps: every answer is read into answer from position 0, and emptyReads[p] counts the
// empty reads of the whole run while byte p of an answer was awaited.
struct RunBuffers
{
    std::vector<char> answer;
    std::vector<uint32_t>& emptyReads;
};

// False, with a message in the log, when the answer length cannot be served.
bool allocateBuffers(RunBuffers& buffers, uint32_t length)
{
    if (length > maxRealtimeLength)
    {
        Logger::log(wxT("") RUN_LOG_LENGTH_TOO_LARGE wxT("%u, the largest accepted is %u"),
                    static_cast<unsigned>(length), static_cast<unsigned>(maxRealtimeLength));
        return false;
    }
    try
    {
        buffers.answer.assign(std::max<std::size_t>(length, progressPositions), '\0');
        buffers.emptyReads.assign(length, 0);
    }
    catch (const std::bad_alloc&)
    {
        Logger::log(wxT("") RUN_LOG_CANNOT_ALLOCATE wxT(" for %u RT bytes"), static_cast<unsigned>(length));
        return false;
    }
    return true;
}

// A whole budget of errors with no byte in between, whether they came in one answer or across two: the
// port is gone (an unplugged adapter, a device that hung up), and the run stops there rather than spend
// every remaining request the same way. So a failing port costs at most one budget of errors.
bool portIsGone(uint32_t errorsSinceByte, uint32_t budget)
{
    return errorsSinceByte != 0 && errorsSinceByte >= budget;
}

// What happened to one answer.
struct AnswerOutcome
{
    uint32_t received = 0;         // bytes of the answer that arrived
    uint32_t emptyReads = 0;       // reads that found nothing
    uint32_t emptyBeforeFirst = 0; // of those, the ones before the first byte
    uint32_t errors = 0;           // reads the port reported as failed
    bool dropped = false;          // the budget ran out before the last byte
    bool portGone = false;         // ended because the port went away, to be ridden out (reopen)
};

// How a run notices that its port went away: the first error after the last byte, when and why. With
// reopen, an error the serial layer takes for a device that is gone ends the answer at once; so do
// errors that make up a whole budget on a port that cannot tell (see portIsGone).
struct PortLossWatch
{
    bool reopen = false;
    Clock::time_point firstError;
    std::string reason;
    // A port that comes back but goes again before a byte came (it opens, yet every read fails) is waited
    // for from the first of those outages: its limit holds for the series, which cannot go on for ever.
    bool byteSinceBack = true;
    Clock::time_point seriesStart;
};

// When answers are timed: the start of the request in progress, the arrival of its last byte and the
// longest gap between two of its bytes. Read once per byte that arrives, never per empty read.
class AnswerClock
{
public:
    void requestStarts()
    {
        start = Clock::now();
        last = start;
        longestGap = Clock::duration::zero();
        gapPosition = 0;
    }

    void byteArrived(uint32_t position)
    {
        const Clock::time_point now = Clock::now();
        if (position != 0 && (gapPosition == 0 || now - last > longestGap))
        {
            longestGap = now - last;
            gapPosition = position;
        }
        last = now;
    }

    void addTo(AnswerTimes& times) const { times.add(answerUs(), microseconds(longestGap), gapPosition); }

    uint64_t answerUs() const { return microseconds(last - start); }

private:
    static uint64_t microseconds(Clock::duration d)
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

    Clock::time_point start;
    Clock::time_point last;
    Clock::duration longestGap;
    uint32_t gapPosition = 0;
};

// The serial layer behind the port, for what only a serial port has (the prompt reader's wait, the
// driver's error counters): null for any other CommunicationBase, a test's stand-in among them.
SerialPortHandler* serialHandlerOf(CommunicationBase& port)
{
    return dynamic_cast<SerialPortHandler*>(&port);
}

// After a read that found nothing: true when the time passed with no byte (an empty read), false when
// a byte (or an error) is waiting now. The sleeping reader always sleeps its 1 ms. The prompt reader waits
// in the serial layer up to 1 ms for the bytes still missing, so the last byte is read the moment it
// arrives, and bytes in between are read as they pile up, with about the wake-ups of the sleeping reader; an
// empty read is then 1 ms of silence, as it is for the sleeping reader. A wait that said a byte was waiting
// where the read then found none is not trusted twice in a row: that read counts as empty, so the budget
// still ends it.
class EmptyReadWait
{
public:
    EmptyReadWait(const RunSettings& settings, CommunicationBase& port)
    {
        if (settings.reader != RunReader::Prompt)
            return;
        wait = settings.waitForInput;
        if (SerialPortHandler* serial = serialHandlerOf(port); !wait && serial != nullptr)
            wait = [serial](unsigned int ms, unsigned int bytes) { return serial->waitForInput(ms, bytes); };
    }

    // Given every empty read, of an answer or of a wait for quiet: a run's time goes on while nothing comes.
    void everyEmptyRead(std::function<void()> call) { onEmptyRead = std::move(call); }

    bool silence(uint32_t missing)
    {
        if (onEmptyRead)
            onEmptyRead();
        if (!wait || promised)
        {
            promised = false;
            wxThread::Sleep(1);
            return true;
        }
        const int ready = wait(1, missing);
        if (ready > 0)
        {
            promised = true;
            return false;
        }
        // A wait that failed has not waited: the sleep keeps an empty read about 1 ms long.
        if (ready < 0)
            wxThread::Sleep(1);
        return true;
    }

    void byteRead() { promised = false; }

private:
    std::function<int(unsigned int, unsigned int)> wait;
    bool promised = false;
    std::function<void()> onEmptyRead;
};

// The system's text for the port's last failure, or what the run saw where the port cannot tell.
std::string failureText(CommunicationBase& port)
{
    const SerialPortHandler* serial = serialHandlerOf(port);
    if (serial == nullptr || serial->lastError().systemText.empty())
        return "the port reports only errors";
    return serial->lastError().systemText;
}

// Whether the port's last error is one of a device that went away (unplugged, hung up, node gone).
bool errorShowsPortGone(CommunicationBase& port)
{
    const SerialPortHandler* serial = serialHandlerOf(port);
    return serial != nullptr && (serial->lastError().kind == PortFailure::DeviceGone ||
                                 serial->lastError().kind == PortFailure::NoDevice);
}

// Reads one answer of length bytes, one byte per read, until it is complete or its budget of empty reads
// is spent. An error spends the budget like an empty read (but is not counted as one), so a port that
// keeps failing cannot hold the answer for ever. errorsSinceByte counts the errors since the last byte
// of the run; once they make up a whole budget the answer is given up (see portIsGone).
// A stop request (stop non-null and set) is looked at after every read that brought no byte: the answer
// in progress ends there, dropped, so a stop never waits for a long budget to run out.
AnswerOutcome readAnswer(CommunicationBase& port, RunBuffers& buffers, uint32_t length, uint32_t budget,
                         uint32_t& errorsSinceByte, AnswerClock* clock, EmptyReadWait& wait,
                         const volatile std::sig_atomic_t* stop, PortLossWatch& loss)
{
    AnswerOutcome answer;
    while (length != 0)
    {
        const int r = port.read(&buffers.answer[answer.received], 1);
        if (r == 1)
        {
            if (clock != nullptr)
                clock->byteArrived(answer.received);
            ++answer.received;
            errorsSinceByte = 0;
            wait.byteRead();
        }
        else if (r == 0)
        {
            if (!wait.silence(length - answer.received))
                continue;
            ++answer.emptyReads;
            ++buffers.emptyReads[answer.received];
            if (answer.received == 0)
                ++answer.emptyBeforeFirst;
        }
        else if (r == -1)
        {
            if (errorsSinceByte == 0)
            {
                loss.firstError = Clock::now();
                loss.reason = failureText(port);
            }
            if (loss.reopen && errorShowsPortGone(port))
            {
                answer.portGone = true;
                break;
            }
            Logger::log(wxT("error"));
            wxThread::Sleep(1);
            ++answer.errors;
            ++errorsSinceByte;
        }
        if (static_cast<uint64_t>(answer.emptyReads) + answer.errors >= budget ||
            portIsGone(errorsSinceByte, budget) || (r != 1 && stop != nullptr && *stop != 0))
        {
            answer.dropped = true;
            answer.portGone = loss.reopen && portIsGone(errorsSinceByte, budget);
            break;
        }
        if (answer.received >= length)
            break;
    }
    return answer;
}

bool stopRequested(const RunSettings& settings)
{
    return settings.stop != nullptr && *settings.stop != 0;
}

// Keeps the requests in step with the answers, or, without resync, counts where they were not (see
// StepCounts). In the common case it costs one look at the port per request, which reads nothing.
class StepKeeper
{
public:
    StepKeeper(const TestParams& params, const RunSettings& settings, CommunicationBase& port,
               EmptyReadWait& wait, StepCounts& counts)
        : settings(settings), port(port), serial(serialHandlerOf(port)), wait(wait), counts(counts),
          quietReads(std::max<uint32_t>(params.readByteTimeout, 1)),
          bound(waitBound(params, settings.baudRate, quietReads))
    {
    }

    // Right before request number request goes out.
    void beforeRequest(uint32_t request)
    {
        if (!settings.resync)
        {
            if (serial != nullptr && serial->pendingInput() > 0)
                ++counts.outOfStep;
            return;
        }
        if (missingOfDropped != 0)
        {
            const uint32_t missing = missingOfDropped;
            missingOfDropped = 0;
            if (waitForQuiet(request, missing) != 0)
                ++counts.outOfStep;
            return;
        }
        if (setAsideWaiting() != 0)
        {
            ++counts.outOfStep;
            waitForQuiet(request, 0);
        }
    }

    // After an answer: one dropped before all its bytes came is let finish before the next request.
    void answerEnded(const AnswerOutcome& answer, uint32_t length)
    {
        if (settings.resync && answer.dropped && answer.received < length)
        {
            missingOfDropped = length - answer.received;
            budgetSpent = static_cast<uint64_t>(answer.emptyReads) + answer.errors;
        }
    }

private:
    // A late rest may start up to a budget after the drop and then needs its wire time and a budget of
    // silence; a wait that lasts longer than that (the silences taking longer on a busy machine) is a
    // device that does not stop sending.
    static Clock::duration waitBound(const TestParams& params, int baudRate, uint32_t quietReads)
    {
        const double answerBytes =
            static_cast<double>(params.realtimeLength) + std::strlen(params.realtimeCommand.c_str());
        const double wireMs = baudRate > 0 ? 2.0 * answerBytes * 10.0 * 1000.0 / baudRate : 0.0;
        const double ms = 3.0 * std::min<uint32_t>(quietReads, 10000) + wireMs + 20.0;
        return std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
    }

    // Bytes waiting now, read and set aside: 0 when none. The serial port is looked at first, so that
    // the common case reads nothing; another port (a test's stand-in) is read once.
    uint32_t setAsideWaiting()
    {
        if (serial != nullptr && serial->pendingInput() == 0)
            return 0;
        const int r = port.read(scratch, sizeof scratch);
        if (r <= 0)
            return 0;
        counts.discardedBytes += static_cast<uint32_t>(r);
        return static_cast<uint32_t>(r);
    }

    // Reads and sets aside what comes until the line has been silent for a budget of empty reads (at
    // least one), the wait reaches its bound, a stop is requested or the port fails. missing: the bytes a
    // dropped answer still lacked (0 for none); when they all come here, the answer came late, whole.
    // Gives the bytes set aside.
    uint32_t waitForQuiet(uint32_t request, uint32_t missing)
    {
        const Clock::time_point start = Clock::now();
        uint32_t got = 0;
        uint32_t silent = 0;
        uint32_t emptyReads = 0;
        bool whole = false;
        while (!stopRequested(settings))
        {
            const int r = port.read(scratch, sizeof scratch);
            if (r > 0)
            {
                got += static_cast<uint32_t>(r);
                silent = 0;
                wait.byteRead();
                if (missing != 0 && !whole && got >= missing)
                {
                    whole = true;
                    lateAnswerCame(Clock::now() - start, emptyReads);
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
            if (Clock::now() - start >= bound)
            {
                deviceKeepsSending(request, Clock::now() - start, got);
                break;
            }
        }
        counts.discardedBytes += got;
        return got;
    }

    void lateAnswerCame(Clock::duration late, uint32_t emptyReads)
    {
        ++counts.lateAnswers;
        const uint64_t us =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
        counts.longestLateUs = std::max(counts.longestLateUs, us);
        // The answer is dropped at the empty read that fills its budget: one more keeps it.
        const uint64_t needed = budgetSpent + emptyReads + 1;
        counts.budgetForLate = static_cast<uint32_t>(
            std::max<uint64_t>(counts.budgetForLate, std::min<uint64_t>(needed, UINT32_MAX)));
    }

    void deviceKeepsSending(uint32_t request, Clock::duration waited, uint32_t got)
    {
        if (counts.unquietWaits++ != 0)
            return;
        Logger::log(
            wxT("The line did not fall silent before request %u: %u bytes came in %u ms and were set ")
                wxT("aside, and requests go out while the device keeps sending"),
            static_cast<unsigned>(request), static_cast<unsigned>(got),
            static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    }

    const RunSettings& settings;
    CommunicationBase& port;
    SerialPortHandler* serial;
    EmptyReadWait& wait;
    StepCounts& counts;
    const uint32_t quietReads;
    const Clock::duration bound;
    uint32_t missingOfDropped = 0;
    uint64_t budgetSpent = 0;
    char scratch[256];
};

// The answer that the port's going away cut off is neither received nor dropped: its request goes out
// again once the port is back. Its bytes are set aside with whatever else was pending; its empty reads
// happened, and stay in the sum as in the empty-read table.
void countCutOff(const AnswerOutcome& answer, TestResult& result)
{
    result.emptyReadSum += answer.emptyReads;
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

// Sends the request whole: what the port does not take at once goes out under a time-out of its wire
// time plus a margin. The number of bytes that went out, or -1 when the port reported an error (the
// reads that follow report it too).
int sendRequest(CommunicationBase& port, const char* command, int length)
{
    const int sent = port.write(command, length);
    if (sent < 0 || sent >= length)
        return sent;
    const int rest = port.writeTimed(command + sent, length - sent);
    return rest < 0 ? -1 : sent + rest;
}

// Ends in a carriage return, so on a console each line overwrites the one before; on a terminal the
// rest of the line is cleared first, or a shorter last field would leave digits of a longer one.
// False when the line could not be written (a closed pipe, a full disk).
bool writeProgressLine(std::FILE* out, bool terminal, uint32_t request, const std::vector<char>& answer,
                       uint32_t emptyBeforeFirst)
{
    std::fprintf(out, "PACKET: %10d | SECL: %3u | TPS: %3u | EMPTY READ AFTER WRITE: %d%s\r",
                 static_cast<int>(request), static_cast<unsigned>(static_cast<unsigned char>(answer[0])),
                 static_cast<unsigned>(static_cast<unsigned char>(answer[8])),
                 static_cast<int>(emptyBeforeFirst), terminal ? "\x1b[K" : "");
    return std::fflush(out) == 0 && !std::ferror(out);
}

// Standard output that stopped taking the progress lines: said once, and the run goes on without them,
// so that it still ends as it should and writes its other outputs.
void progressLost(RunRecord& record)
{
    const int cause = errno != 0 ? errno : EIO;
    Logger::log(wxT("Cannot write standard output: %s; the run goes on without progress lines"),
                wxString::FromUTF8(std::strerror(cause)).wc_str());
    record.progressLost = true;
}

// The wait after a request, cut short by a stop request (looked at every 10 ms).
void waitAfterRequest(uint32_t ms, const RunSettings& settings)
{
    if (settings.stop == nullptr)
    {
        wxThread::Sleep(ms);
        return;
    }
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (Clock::time_point now = Clock::now(); now < end && !stopRequested(settings); now = Clock::now())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        wxThread::Sleep(static_cast<unsigned long>(std::min<long long>(left + 1, 10)));
    }
}

// The driver's error counters of the port, when it is a serial port whose driver keeps them.
bool readLineErrors(CommunicationBase& port, LineErrorCounts& counts)
{
    SerialPortHandler* serial = serialHandlerOf(port);
    return serial != nullptr && serial->lineErrors(counts) == 0;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The run over time: its time bound, its intervals as they end (with the driver's line errors of each)
// and its progress a few times a second; and the run's one measure of its length, from start (on the
// monotonic clock) to finish, which the rate, the intervals and the outages share. The intervals and the
// progress are inert for a run with neither (the classic dialogue).
class RunTimeline
{
public:
    RunTimeline(const RunSettings& settings, CommunicationBase& port, Clock::time_point start)
        : settings(settings), port(port), start(start), intervals(start, settings.intervalMs),
          active(settings.durationMs != 0 || settings.intervalMs != 0 || settings.onProgress)
    {
        errorsCounted = settings.intervalMs != 0 && readLineErrors(port, errorsBefore);
    }

    // Whether the run's time bound has passed: no further request starts.
    bool timeIsUp() const
    {
        return settings.durationMs != 0 &&
               Clock::now() - start >= std::chrono::milliseconds(settings.durationMs);
    }

    void answered(const AnswerOutcome& answer, const AnswerClock* clock, RunRecord& record)
    {
        if (!active)
            return;
        if (settings.intervalMs != 0)
            intervals.answer(answer.dropped, answer.emptyReads, clock != nullptr,
                             clock != nullptr ? clock->answerUs() : 0);
        tick(record);
    }

    bool isActive() const { return active; }

    // The time goes on without answers (the port is gone, an answer or the line's silence is awaited):
    // the intervals that are due end, and the progress is told.
    void tick(RunRecord& record)
    {
        if (!active)
            return;
        const Clock::time_point now = Clock::now();
        if (settings.intervalMs != 0 && intervals.due(now))
            endInterval(now, record);
        if (settings.onProgress && now >= nextProgress)
        {
            nextProgress = now + std::chrono::milliseconds(250);
            const TestResult& r = record.result;
            RunProgress progress{intervals.secondsAt(now),
                                 record.requestsSent,
                                 r.receivedPacketCount,
                                 r.droppedPacketCount,
                                 record.intervals.empty() ? nullptr : &record.intervals.back(),
                                 outageOpen,
                                 0.0};
            progress.outageSec = outageOpen ? secondsBetween(outageBegan, now) : 0.0;
            settings.onProgress(progress);
        }
    }

    // The port went away at began (an outage's start): from now each interval has its share of the time.
    void portGone(Clock::time_point began)
    {
        outageOpen = true;
        outageBegan = began;
        outageCountedTo = began;
    }

    // The port is back: the interval in progress keeps the outage's last share, and the driver's counters
    // of the device that came back (which count from 0) are the next interval's base.
    void portBack(RunRecord& record)
    {
        if (!outageOpen)
            return;
        const Clock::time_point now = Clock::now();
        shareOfOutage(now);
        outageOpen = false;
        if (settings.intervalMs != 0)
            errorsCounted = readLineErrors(port, errorsBefore);
        tick(record);
    }

    // The run's length, in microseconds (at least one, so that a rate is never a division by 0), and the
    // last interval, shorter, when anything happened in it.
    void finish(RunRecord& record)
    {
        const Clock::time_point now = Clock::now();
        const long long elapsedUs = std::max<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - start).count(), 1);
        record.elapsedSeconds = static_cast<double>(elapsedUs) / 1e6;
        if (active && settings.intervalMs != 0 &&
            (intervals.anything() || stepMoved(record.step) || pending.outage || outageOpen))
            endInterval(now, record);
    }

private:
    void endInterval(Clock::time_point now, RunRecord& record)
    {
        shareOfOutage(now);
        IntervalRecord ended = intervals.end(now);
        ended.outage = pending.outage;
        ended.outageSec = pending.outageSec;
        ended.outageStartSec = pending.outageStartSec;
        pending = IntervalRecord();
        // The step counts grow as things happen (StepKeeper); each interval has what grew in it.
        const StepCounts& step = record.step;
        ended.outOfStep = step.outOfStep - stepBefore.outOfStep;
        ended.discardedBytes = step.discardedBytes - stepBefore.discardedBytes;
        ended.lateAnswers = step.lateAnswers - stepBefore.lateAnswers;
        ended.quietEmptyReads = step.quietEmptyReads - stepBefore.quietEmptyReads;
        stepBefore = step;
        LineErrorCounts errorsNow;
        ended.lineErrorsCounted = errorsCounted && readLineErrors(port, errorsNow);
        if (ended.lineErrorsCounted)
        {
            const LineErrorCounts& e = ended.lineErrorKinds = lineErrorsBetween(errorsBefore, errorsNow);
            ended.lineErrors =
                static_cast<uint64_t>(e.frame) + e.overrun + e.parity + e.brk + e.bufferOverrun;
            errorsBefore = errorsNow;
        }
        record.intervals.push_back(ended);
        if (settings.onInterval)
            settings.onInterval(record.intervals.back());
    }

    // The time of the outage in progress up to now goes into the interval in progress.
    void shareOfOutage(Clock::time_point now)
    {
        if (!outageOpen)
            return;
        if (!pending.outage)
        {
            pending.outage = true;
            pending.outageStartSec = secondsBetween(start, outageBegan); // as the outage's t
        }
        pending.outageSec += secondsBetween(outageCountedTo, now);
        outageCountedTo = now;
    }

    bool stepMoved(const StepCounts& step) const
    {
        return step.outOfStep != stepBefore.outOfStep || step.discardedBytes != stepBefore.discardedBytes ||
               step.lateAnswers != stepBefore.lateAnswers ||
               step.quietEmptyReads != stepBefore.quietEmptyReads;
    }

    const RunSettings& settings;
    CommunicationBase& port;
    Clock::time_point start;
    RunIntervals intervals;
    StepCounts stepBefore;
    // The outage in progress, and the outage figures of the interval in progress (pending).
    bool outageOpen = false;
    Clock::time_point outageBegan;
    Clock::time_point outageCountedTo;
    IntervalRecord pending;
    bool active;
    bool errorsCounted = false;
    LineErrorCounts errorsBefore;
    Clock::time_point nextProgress;
};

// The driver's error counters across outages: each time the port is back its driver counts from anew
// (a replugged adapter is a new device), so the counts of the time before are carried over. What a
// driver counted just before its device went away goes with the device.
class LineErrorTally
{
public:
    void portOpened(CommunicationBase& port) { counted = readLineErrors(port, base); }

    void portGoes(CommunicationBase& port)
    {
        LineErrorCounts now;
        if (counted && readLineErrors(port, now))
            carried = lineErrorsBetween(base, now);
    }

    // The new base makes the difference at the end include what was carried over (counters wrap alike).
    void portBack(CommunicationBase& port)
    {
        LineErrorCounts now;
        counted = counted && readLineErrors(port, now);
        base = lineErrorsBetween(carried, now);
    }

    void runEnds(CommunicationBase& port, RunRecord& record) const
    {
        LineErrorCounts end;
        record.lineErrorsCounted = counted && readLineErrors(port, end);
        if (record.lineErrorsCounted)
            record.lineErrors = lineErrorsBetween(base, end);
        record.lineErrorsLostAtEnd = counted && !record.lineErrorsCounted;
    }

private:
    bool counted = false;
    LineErrorCounts base;
    LineErrorCounts carried;
};

// How often a port that went away is looked for again: short beside a USB adapter's re-enumeration
// (about a second), long beside the cost of a failed open.
const uint32_t reopenIntervalMs = 100;

// Until when an outage that began at start is waited out: the run's limit for it, or the end of a run
// bounded in time (--duration), whichever comes first: a port that never comes back ends the run on time.
Clock::time_point outageWaitEnds(Clock::time_point start, const RunSettings& settings,
                                 Clock::time_point runStart)
{
    const Clock::time_point limit = start + settings.reopenLimit;
    if (settings.durationMs == 0)
        return limit;
    return std::min(limit, runStart + std::chrono::milliseconds(settings.durationMs));
}

// Whatever arrived for the run before the port went, or from a device that has just come back, is set
// aside, so the first request after the outage meets a line in step; what comes later still is the step
// keeper's to set aside before the next request.
void startInStepAfterOutage(CommunicationBase& port)
{
    const int cleared = port.clearReadBuffer();
    if (cleared > 0)
        Logger::log(wxT("Serial port back: %d bytes waiting set aside"), cleared);
}

// The port went away: it is closed and opened again by its name every reopenIntervalMs (a symbolic link
// is followed anew each time, as udev's by-id names need), with the settings and the exclusive hold of
// the first opening, until it is back, the run is stopped or the wait is over. No request goes out in
// the meantime. The outage goes into the record, still open when the port did not come back. Completed
// when the run goes on, otherwise how it ends.
RunEnd rideOutOutage(CommunicationBase& port, const RunSettings& settings, Clock::time_point runStart,
                     PortLossWatch& loss, LineErrorTally& tally, RunTimeline& timeline, RunRecord& record)
{
    Outage outage;
    outage.t = secondsBetween(runStart, loss.firstError);
    outage.reason = loss.reason;
    const wxString reason = UnicodeHelper::fromByteString(loss.reason.c_str());
    Logger::log(wxT("") RUN_LOG_PORT_GONE wxT("%.3f s: %s; opening it again"), outage.t, reason.wc_str());
    tally.portGoes(port);
    port.close();
    timeline.portGone(loss.firstError);
    if (loss.byteSinceBack)
        loss.seriesStart = loss.firstError;
    loss.byteSinceBack = false;
    const Clock::time_point waitEnds = outageWaitEnds(loss.seriesStart, settings, runStart);
    // The run's time goes on while the port is gone: between the attempts to open it the intervals end
    // when due and the live line is drawn (every step of 10 ms, when a stop is looked for too).
    Clock::time_point nextOpen = Clock::now() + std::chrono::milliseconds(reopenIntervalMs);
    while (!stopRequested(settings) && Clock::now() < waitEnds)
    {
        waitAfterRequest(std::min<uint32_t>(10, reopenIntervalMs), settings);
        timeline.tick(record);
        if (Clock::now() < nextOpen)
            continue;
        nextOpen += std::chrono::milliseconds(reopenIntervalMs);
        outage.back = !stopRequested(settings) && port.open();
        if (outage.back)
            break;
    }
    outage.seconds = secondsBetween(loss.firstError, Clock::now());
    record.outages.push_back(outage);
    if (!outage.back)
    {
        if (!stopRequested(settings))
            Logger::log(wxT("") RUN_LOG_PORT_NOT_BACK wxT("%.3f s: run ended with the port gone"),
                        outage.seconds);
        return stopRequested(settings) ? RunEnd::Interrupted : RunEnd::PortLost;
    }
    Logger::log(wxT("") RUN_LOG_PORT_BACK wxT("%.3f s (gone at %.3f s: %s)"), outage.seconds, outage.t,
                reason.wc_str());
    startInStepAfterOutage(port);
    tally.portBack(port);
    timeline.portBack(record);
    return RunEnd::Completed;
}

// A run that ends because its port went away says when it went, and what rides that out.
void sayWhenPortWent(const RunSettings& settings, Clock::time_point runStart, const PortLossWatch& loss)
{
    if (!settings.sayWhenPortWent)
        return;
    Logger::log(wxT("The serial port went away %.3f s into the run (%s); --reopen rides out adapter resets"),
                secondsBetween(runStart, loss.firstError),
                UnicodeHelper::fromByteString(loss.reason.c_str()).wc_str());
}

// Sends the requests and reads their answers until all are sent, a stop is requested or the port is gone.
RunEnd requestLoop(const TestParams& params, CommunicationBase& port, const RunSettings& settings,
                   RunBuffers& buffers, TestResult& result, RunRecord& record, Clock::time_point runStart,
                   LineErrorTally& tally)
{
    const char* command = params.realtimeCommand.c_str();
    const int commandLength = static_cast<int>(std::strlen(command));
    const bool terminal = isTerminal(settings.progress);
    AnswerClock answerClock;
    AnswerClock* clock = settings.timeAnswers ? &answerClock : nullptr;
    bool shortRequestLogged = false;
    uint32_t errorsSinceByte = 0;
    EmptyReadWait wait(settings, port);
    RunTimeline timeline(settings, port, runStart);
    // A long answer, or a long wait for the line to fall silent after a drop, does not hold an interval
    // open past its end, nor the live line still.
    if (timeline.isActive())
        wait.everyEmptyRead([&timeline, &record] { timeline.tick(record); });
    StepKeeper step(params, settings, port, wait, record.step);
    PortLossWatch loss;
    loss.reopen = settings.reopen;
    uint32_t i = 0;
    while (i < params.sampleCount && !stopRequested(settings) && !timeline.timeIsUp())
    {
        step.beforeRequest(i);
        if (stopRequested(settings))
            break;
        if (clock != nullptr)
            clock->requestStarts();
        const int sent = sendRequest(port, command, commandLength);
        if (sent >= 0 && sent < commandLength && !shortRequestLogged)
        {
            Logger::log(wxT("RT command not sent whole: %d of %d bytes went out"), sent, commandLength);
            shortRequestLogged = true;
        }
        if (params.interWriteDelay != 0)
            waitAfterRequest(params.interWriteDelay, settings);
        const AnswerOutcome answer = readAnswer(port, buffers, params.realtimeLength, params.readByteTimeout,
                                                errorsSinceByte, clock, wait, settings.stop, loss);
        loss.byteSinceBack = loss.byteSinceBack || answer.received != 0;
        if (answer.portGone)
        {
            countCutOff(answer, result);
            const RunEnd end = rideOutOutage(port, settings, runStart, loss, tally, timeline, record);
            if (end != RunEnd::Completed)
            {
                timeline.finish(record);
                return end;
            }
            errorsSinceByte = 0;
            continue; // the same request again
        }
        record.requestsSent = i + 1;
        countAnswer(answer, result);
        step.answerEnded(answer, params.realtimeLength);
        const bool timed = clock != nullptr && !answer.dropped && params.realtimeLength != 0;
        if (timed)
            clock->addTo(record.answerTimes);
        if (timed && settings.onAnswer)
            settings.onAnswer(i, clock->answerUs());
        timeline.answered(answer, timed ? clock : nullptr, record);
        errno = 0;
        if (settings.progress != nullptr && !record.progressLost &&
            !writeProgressLine(settings.progress, terminal, i, buffers.answer, answer.emptyBeforeFirst))
            progressLost(record);
        if (portIsGone(errorsSinceByte, params.readByteTimeout))
        {
            Logger::log(wxT("") RUN_LOG_ONLY_ERRORS wxT(": run ended after %u of %u requests"),
                        static_cast<unsigned>(i + 1), static_cast<unsigned>(params.sampleCount));
            sayWhenPortWent(settings, runStart, loss);
            timeline.finish(record);
            return RunEnd::EndedOnErrors;
        }
        ++i;
    }
    timeline.finish(record);
    // A stop signal during the last answer counts as well: the operator asked to stop.
    return stopRequested(settings) ? RunEnd::Interrupted : RunEnd::Completed;
}
// A USB adapter that holds received bytes for more than 1 ms slows every answer, whatever the control
// unit does: said once, after the port opened, with how to set the timer to 1 ms. Nothing is said of
// any other port, so the log of a run on one is as it always was.
void lookUpAdapter(const TestParams& params, const RunSettings& settings, RunRecord& record)
{
    if (settings.ports == nullptr || !settings.ports->describe(params.port, record.adapter))
        return;
    record.adapterKnown = true;
    const PortInfo& a = record.adapter;
    if (!needsLatencyWarning(a))
        return;
    const auto text = [](const std::string& bytes) { return UnicodeHelper::fromByteString(bytes.c_str()); };
    Logger::logLine(
        1, wxString::Format(wxT("%s is a USB adapter (%s %s, driver %s) with a latency timer of %d ms: ")
                                wxT("it holds received bytes up to %d ms before passing them on, so ")
                                    wxT("every answer arrives late and fewer answers per second get ")
                                        wxT("through. Set it to 1 ms: %s"),
                            text(a.device), text(a.manufacturer), text(a.product), text(a.driver),
                            a.latencyTimerMs, a.latencyTimerMs, text(PortLister::latencyTimerFix(a))));
}

// The line after "Cannot open serial port: ": the system's reason, and what usually helps. Where the name
// is no port (nothing there, or something else), the ports present, when the run looks them up.
void logOpenFailureReason(const PortError& error, const PortLister* ports)
{
    if (error.kind == PortFailure::None)
        return;
    const wxString text = UnicodeHelper::fromByteString(error.systemText.c_str());
    wxString hint;
    if (ports != nullptr && (error.kind == PortFailure::NoDevice || error.kind == PortFailure::NotATerminal))
        hint = UnicodeHelper::fromByteString(("; " + PortLister::portsPresentHint(ports->list())).c_str());
    switch (error.kind)
    {
    case PortFailure::InUse:
        Logger::log(wxT("Reason: the port is in use by another program (%s)"), text.wc_str());
        break;
    case PortFailure::LeftExclusive:
        Logger::log(wxT("Reason: the port is held in exclusive mode (%s) by no program that locks it: one ")
                        wxT("that was killed outright (kill -9) left it so, or one that does not lock ports ")
                            wxT("has it. A pseudo-terminal is freed by restarting the program at its other ")
                                wxT("end; a run as root opens it and gives it back"),
                    text.wc_str());
        break;
    case PortFailure::NotATerminal:
        Logger::log(wxT("Reason: not a serial port (%s)%s"), text.wc_str(), hint.wc_str());
        break;
#ifdef __linux__
    case PortFailure::NoPermission:
        Logger::log(wxT("Reason: %s: serial ports belong to the dialout group; add your user to it (sudo ")
                        wxT("usermod -aG dialout $USER) and log in again"),
                    text.wc_str());
        break;
#endif
    default:
        Logger::log(wxT("Reason: %s%s"), text.wc_str(), hint.wc_str());
        break;
    }
}

// The run on a port that is made already: opened here, left to its owner to close.
RunRecord runOnPort(const TestParams& params, CommunicationBase& port, const RunSettings& settings)
{
    RunRecord record;
    record.baudRate = settings.baudRate;
    record.reader = settings.reader;
    record.step.resync = settings.resync;
    const wxString portName = UnicodeHelper::fromByteString(params.port.c_str());
    if (!port.open())
    {
        Logger::log(wxT("") RUN_LOG_CANNOT_OPEN wxT("%s"), portName.wc_str());
        record.end = RunEnd::PortNotOpened;
        return record;
    }
    Logger::log(wxT("") RUN_LOG_OPENED wxT("%s"), portName.wc_str());
    LineErrorTally lineErrorTally;
    lineErrorTally.portOpened(port);
    lookUpAdapter(params, settings, record);
    RunBuffers buffers{{}, record.emptyReadTable};
    if (!allocateBuffers(buffers, params.realtimeLength))
    {
        record.end = RunEnd::LengthRefused;
        return record;
    }

    // An empty read lasts 1 ms, slept or waited: the system is asked to keep it 1 ms for the run (Windows).
    const SleepPeriod sleeps;
    TestResult& result = record.result;
    // The run's length on a monotonic clock in microseconds: a step of the wall clock during the run
    // cannot make the rate negative, and answers that all came within a millisecond still give a rate.
    // (RunTimeline::finish measures it; the intervals share that start.)
    const Clock::time_point runStart = Clock::now();
    const int cleared = port.clearReadBuffer();
    Logger::log(wxT("runSerialTest clear serial buff read: %d"), cleared);
    record.end = requestLoop(params, port, settings, buffers, result, record, runStart, lineErrorTally);
    // An outage still open at the end lasts to the end.
    if (!record.outages.empty() && !record.outages.back().back)
        record.outages.back().seconds = record.elapsedSeconds - record.outages.back().t;
    lineErrorTally.runEnds(port, record);
    result.packetPerSec = result.receivedPacketCount / record.elapsedSeconds;
    if (settings.progress != nullptr && !record.progressLost)
    {
        std::fputc('\n', settings.progress);
        std::fflush(settings.progress);
    }
    if (record.end == RunEnd::Interrupted)
        Logger::log(wxT("") RUN_LOG_INTERRUPTED wxT("%u of %u requests sent"),
                    static_cast<unsigned>(record.requestsSent), static_cast<unsigned>(params.sampleCount));
    {
        // A report: in the log file; a scripted run's console shows its result instead.
        const ConsoleFilter::FileOnly report;
        logEmptyReadTable(record.emptyReadTable.data(), params.realtimeLength);
    }
    return record;
}

// The run on the serial port named in params at settings' line speed.
RunRecord runOnNamedPort(const TestParams& params, const RunSettings& settings)
{
    SerialConfig* config = new SerialConfig();
    config->setPortName(UnicodeHelper::fromByteString(params.port.c_str()));
    config->setBaudRate(settings.baudRate);
    // The handler owns the settings object from here on and closes the port when destroyed.
    std::unique_ptr<SerialPortHandler> handler(new SerialPortHandler(config));
    RunRecord record = runOnPort(params, *handler, settings);
    if (record.end == RunEnd::PortNotOpened)
        logOpenFailureReason(handler->lastError(), settings.ports);
    return record;
}
} // namespace

RunRecord runSerialTest(const TestParams& params, const RunSettings& settings, CommunicationBase* port)
{
    if (!settings.asTheProgram)
        return port != nullptr ? runOnPort(params, *port, settings) : runOnNamedPort(params, settings);
    const PortLister systemPorts;
    RunSettings program = settings;
    program.ports = &systemPorts;
    program.stop = &StopSignal::flag();
    // A second Ctrl-C ends the program at once: the port gets its settings back and loses its exclusive
    // mode first.
    StopSignal::onSecondSignal(releaseOpenPortsNow);
    StopSignal::catchDuringRun();
    RunRecord record = port != nullptr ? runOnPort(params, *port, program) : runOnNamedPort(params, program);
    StopSignal::release();
    return record;
}
