#include "app/SerialTestRun.h"

#include "app/Console.h"
#include "app/Reports.h"
#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "comm/UnicodeHelper.h"
#include "services/Logger.h"

#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <algorithm>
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

// What one run keeps: every answer is read into answer from position 0, and emptyReads[p] counts the
// empty reads of the whole run while byte p of an answer was awaited.
struct RunBuffers
{
    std::vector<char> answer;
    std::vector<uint32_t> emptyReads;
};

// False, with a message in the log, when the answer length cannot be served.
bool allocateBuffers(RunBuffers& buffers, uint32_t length)
{
    if (length > maxRealtimeLength)
    {
        Logger::log(wxT("RT bytes too large: %u, the largest accepted is %u"), static_cast<unsigned>(length),
                    static_cast<unsigned>(maxRealtimeLength));
        return false;
    }
    try
    {
        buffers.answer.assign(std::max<std::size_t>(length, progressPositions), '\0');
        buffers.emptyReads.assign(length, 0);
    }
    catch (const std::bad_alloc&)
    {
        Logger::log(wxT("Cannot allocate the buffers for %u RT bytes"), static_cast<unsigned>(length));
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

// Reads one answer of length bytes, one byte per read, until it is complete or its budget of empty reads
// is spent. An error spends the budget like an empty read (but is not counted as one), so a port that
// keeps failing cannot hold the answer for ever. errorsSinceByte counts the errors since the last byte
// of the run; once they make up a whole budget the answer is given up (see portIsGone).
AnswerOutcome readAnswer(CommunicationBase& port, RunBuffers& buffers, uint32_t length, uint32_t budget,
                         uint32_t& errorsSinceByte)
{
    AnswerOutcome answer;
    while (length != 0)
    {
        const int r = port.read(&buffers.answer[answer.received], 1);
        if (r == 1)
        {
            ++answer.received;
            errorsSinceByte = 0;
        }
        else if (r == 0)
        {
            wxThread::Sleep(1);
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
            portIsGone(errorsSinceByte, budget))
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
} // namespace

bool runSerialTest(const TestParams& params, TestResult& result, std::FILE* out)
{
    result = TestResult();
    SerialConfig* config = new SerialConfig();
    config->setPortName(UnicodeHelper::fromByteString(params.port.c_str()));
    config->setBaudRate(19200);
    // The handler owns the settings object from here on and closes the port when destroyed.
    std::unique_ptr<SerialPortHandler> handler(new SerialPortHandler(config));
    return runSerialTest(params, result, *handler, out);
}

bool runSerialTest(const TestParams& params, TestResult& result, CommunicationBase& port, std::FILE* out)
{
    result = TestResult();
    const wxString portName = UnicodeHelper::fromByteString(params.port.c_str());
    if (!port.open())
    {
        Logger::log(wxT("Cannot open serial port: %s"), portName.wc_str());
        return false;
    }
    Logger::log(wxT("Open serial port: %s"), portName.wc_str());
    RunBuffers buffers;
    if (!allocateBuffers(buffers, params.realtimeLength))
        return false;
    const char* command = params.realtimeCommand.c_str();
    const int commandLength = static_cast<int>(std::strlen(command));
    const bool terminal = isTerminal(out);
    bool shortRequestLogged = false;
    uint32_t errorsSinceByte = 0;

    const uint32_t start = nowLow32();
    const int cleared = port.clearReadBuffer();
    Logger::log(wxT("runSerialTest clear serial buff read: %d"), cleared);
    for (uint32_t i = 0; i < params.sampleCount; ++i)
    {
        const int sent = sendRequest(port, command, commandLength);
        if (sent >= 0 && sent < commandLength && !shortRequestLogged)
        {
            Logger::log(wxT("RT command not sent whole: %d of %d bytes went out"), sent, commandLength);
            shortRequestLogged = true;
        }
        if (params.interWriteDelay != 0)
            wxThread::Sleep(params.interWriteDelay);
        const AnswerOutcome answer =
            readAnswer(port, buffers, params.realtimeLength, params.readByteTimeout, errorsSinceByte);
        countAnswer(answer, result);
        writeProgressLine(out, terminal, i, buffers.answer, answer.emptyBeforeFirst);
        if (portIsGone(errorsSinceByte, params.readByteTimeout))
        {
            Logger::log(wxT("Serial port reports only errors: run ended after %u of %u requests"),
                        static_cast<unsigned>(i + 1), static_cast<unsigned>(params.sampleCount));
            break;
        }
    }
    const int32_t elapsed = static_cast<int32_t>(nowLow32() - start);
    // 0 ms elapsed (a run of no requests) would give inf or nan.
    result.packetPerSec = elapsed == 0 ? 0.0 : result.receivedPacketCount / (elapsed / 1000.0);
    std::fputc('\n', out);
    std::fflush(out);

    logEmptyReadTable(buffers.emptyReads.data(), params.realtimeLength);
    return true;
}
