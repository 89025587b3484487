#include "app/run/SerialTestRun.h"

#include "platform/Console.h"
#include "platform/StopSignal.h"
#include "app/run/Reports.h"
#include "platform/SleepPeriod.h"
#include "chart/RunLogText.h"
#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "comm/UnicodeHelper.h"
#include "serial/EmergencyRelease.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <algorithm>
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

uint32_t nowLow32()
{
    return wxDateTime::UNow().GetValue().GetLo();
}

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

    void addTo(AnswerTimes& times, uint32_t request) const
    {
        times.add(microseconds(last - start), microseconds(longestGap), gapPosition, request);
    }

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

    bool silence(uint32_t missing)
    {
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
};

// Reads one answer of length bytes, one byte per read, until it is complete or its budget of empty reads
// is spent. An error spends the budget like an empty read (but is not counted as one), so a port that
// keeps failing cannot hold the answer for ever. errorsSinceByte counts the errors since the last byte
// of the run; once they make up a whole budget the answer is given up (see portIsGone).
// A stop request (stop non-null and set) is looked at after every read that brought no byte: the answer
// in progress ends there, dropped, so a stop never waits for a long budget to run out.
AnswerOutcome readAnswer(CommunicationBase& port, RunBuffers& buffers, uint32_t length, uint32_t budget,
                         uint32_t& errorsSinceByte, AnswerClock* clock, EmptyReadWait& wait,
                         const volatile std::sig_atomic_t* stop)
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
            Logger::log(wxT("error"));
            wxThread::Sleep(1);
            ++answer.errors;
            ++errorsSinceByte;
        }
        if (static_cast<uint64_t>(answer.emptyReads) + answer.errors >= budget ||
            portIsGone(errorsSinceByte, budget) || (r != 1 && stop != nullptr && *stop != 0))
        {
            answer.dropped = true;
            break;
        }
        if (answer.received >= length)
            break;
    }
    return answer;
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
void writeProgressLine(std::FILE* out, bool terminal, uint32_t request, const std::vector<char>& answer,
                       uint32_t emptyBeforeFirst)
{
    std::fprintf(out, "PACKET: %10d | SECL: %3u | TPS: %3u | EMPTY READ AFTER WRITE: %d%s\r",
                 static_cast<int>(request), static_cast<unsigned>(static_cast<unsigned char>(answer[0])),
                 static_cast<unsigned>(static_cast<unsigned char>(answer[8])),
                 static_cast<int>(emptyBeforeFirst), terminal ? "\x1b[K" : "");
    std::fflush(out);
}
bool stopRequested(const RunSettings& settings)
{
    return settings.stop != nullptr && *settings.stop != 0;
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

// Sends the requests and reads their answers until all are sent, a stop is requested or the port is gone.
RunEnd requestLoop(const TestParams& params, CommunicationBase& port, const RunSettings& settings,
                   RunBuffers& buffers, TestResult& result, RunRecord& record)
{
    const char* command = params.realtimeCommand.c_str();
    const int commandLength = static_cast<int>(std::strlen(command));
    const bool terminal = isTerminal(settings.progress);
    AnswerClock answerClock;
    AnswerClock* clock = settings.timeAnswers ? &answerClock : nullptr;
    bool shortRequestLogged = false;
    uint32_t errorsSinceByte = 0;
    EmptyReadWait wait(settings, port);
    for (uint32_t i = 0; i < params.sampleCount && !stopRequested(settings); ++i)
    {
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
                                                errorsSinceByte, clock, wait, settings.stop);
        record.requestsSent = i + 1;
        countAnswer(answer, result);
        if (clock != nullptr && !answer.dropped && params.realtimeLength != 0)
            clock->addTo(record.answerTimes, i);
        if (settings.progress != nullptr)
            writeProgressLine(settings.progress, terminal, i, buffers.answer, answer.emptyBeforeFirst);
        if (portIsGone(errorsSinceByte, params.readByteTimeout))
        {
            Logger::log(wxT("Serial port reports only errors: run ended after %u of %u requests"),
                        static_cast<unsigned>(i + 1), static_cast<unsigned>(params.sampleCount));
            return RunEnd::EndedOnErrors;
        }
    }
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

// The driver's error counters of the port, when it is a serial port whose driver keeps them.
bool readLineErrors(CommunicationBase& port, LineErrorCounts& counts)
{
    SerialPortHandler* serial = serialHandlerOf(port);
    return serial != nullptr && serial->lineErrors(counts) == 0;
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
    const wxString portName = UnicodeHelper::fromByteString(params.port.c_str());
    if (!port.open())
    {
        Logger::log(wxT("") RUN_LOG_CANNOT_OPEN wxT("%s"), portName.wc_str());
        record.end = RunEnd::PortNotOpened;
        return record;
    }
    Logger::log(wxT("") RUN_LOG_OPENED wxT("%s"), portName.wc_str());
    LineErrorCounts errorsAtOpen;
    const bool errorsCounted = readLineErrors(port, errorsAtOpen);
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
    const uint32_t start = nowLow32();
    const int cleared = port.clearReadBuffer();
    Logger::log(wxT("runSerialTest clear serial buff read: %d"), cleared);
    record.end = requestLoop(params, port, settings, buffers, result, record);
    const int32_t elapsed = static_cast<int32_t>(nowLow32() - start);
    LineErrorCounts errorsAtEnd;
    record.lineErrorsCounted = errorsCounted && readLineErrors(port, errorsAtEnd);
    if (record.lineErrorsCounted)
        record.lineErrors = lineErrorsBetween(errorsAtOpen, errorsAtEnd);
    record.lineErrorsLostAtEnd = errorsCounted && !record.lineErrorsCounted;
    // 0 ms elapsed (a run of no requests) would give inf or nan.
    result.packetPerSec = elapsed == 0 ? 0.0 : result.receivedPacketCount / (elapsed / 1000.0);
    if (settings.progress != nullptr)
    {
        std::fputc('\n', settings.progress);
        std::fflush(settings.progress);
    }
    if (record.end == RunEnd::Interrupted)
        Logger::log(wxT("") RUN_LOG_INTERRUPTED wxT("%u of %u requests sent"),
                    static_cast<unsigned>(record.requestsSent), static_cast<unsigned>(params.sampleCount));
    logEmptyReadTable(record.emptyReadTable.data(), params.realtimeLength);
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
