#include "app/SerialTestRun.h"

#include "comm/CommunicationBase.h"
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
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

wxString byteText(const std::string& bytes)
{
    return wxString(bytes.c_str(), wxConvISO8859_1);
}
} // namespace

bool runSerialTest(const TestParams& params, TestResult& result, std::FILE* out)
{
    result = TestResult();
    SerialConfig* config = new SerialConfig();
    config->setPortName(byteText(params.port));
    config->setBaudRate(19200);
    // The handler owns the settings object from here on and closes the port when destroyed.
    std::unique_ptr<SerialPortHandler> handler(new SerialPortHandler(config));
    return runSerialTest(params, result, *handler, out);
}

bool runSerialTest(const TestParams& params, TestResult& result, CommunicationBase& port, std::FILE* out)
{
    result = TestResult();
    const wxString portName = byteText(params.port);
    if (!port.open())
    {
        Logger::log(wxT("Cannot open serial port: %s"), portName.wc_str());
        return false;
    }
    Logger::log(wxT("Open serial port: %s"), portName.wc_str());

    const uint32_t length = params.realtimeLength;
    if (length > maxRealtimeLength)
    {
        Logger::log(wxT("RT bytes too large: %u, the largest accepted is %u"), static_cast<unsigned>(length),
                    static_cast<unsigned>(maxRealtimeLength));
        return false;
    }
    std::vector<char> answerBuffer;
    std::vector<uint32_t> emptyReadTable;
    try
    {
        answerBuffer.assign(std::max<std::size_t>(length, progressPositions), '\0');
        emptyReadTable.assign(length, 0);
    }
    catch (const std::bad_alloc&)
    {
        Logger::log(wxT("Cannot allocate the buffers for %u RT bytes"), static_cast<unsigned>(length));
        return false;
    }
    const char* command = params.realtimeCommand.c_str();
    const int commandLength = static_cast<int>(std::strlen(command));
    const uint32_t budget = params.readByteTimeout;

    const uint32_t start = nowLow32();
    const int cleared = port.clearReadBuffer();
    Logger::log(wxT("runSerialTest clear serial buff read: %d"), cleared);

    for (uint32_t i = 0; i < params.sampleCount; ++i)
    {
        port.write(command, commandLength);
        if (params.interWriteDelay != 0)
            wxThread::Sleep(params.interWriteDelay);

        uint32_t received = 0;
        uint32_t emptyReads = 0;
        uint32_t emptyBeforeFirst = 0;
        uint32_t errors = 0;
        bool dropped = false;
        while (length != 0)
        {
            const int r = port.read(&answerBuffer[received], 1);
            if (r == 1)
            {
                ++received;
                ++result.readByteSum;
            }
            else if (r == 0)
            {
                wxThread::Sleep(1);
                ++emptyReads;
                ++result.emptyReadSum;
                ++emptyReadTable[received];
                if (received == 0)
                    ++emptyBeforeFirst;
            }
            else if (r == -1)
            {
                Logger::log(wxT("error"));
                // An error spends the answer's budget like an empty read (but is not counted as one),
                // so a port that keeps failing cannot hold the run forever.
                wxThread::Sleep(1);
                ++errors;
            }
            if (static_cast<uint64_t>(emptyReads) + errors >= budget)
            {
                dropped = true;
                break;
            }
            if (received >= length)
                break;
        }
        if (dropped)
            ++result.droppedPacketCount;
        else
            ++result.receivedPacketCount;

        std::fprintf(out, "PACKET: %10d | SECL: %3u | TPS: %3u | EMPTY READ AFTER WRITE: %d\r", static_cast<int>(i),
                     static_cast<unsigned>(static_cast<unsigned char>(answerBuffer[0])),
                     static_cast<unsigned>(static_cast<unsigned char>(answerBuffer[8])),
                     static_cast<int>(emptyBeforeFirst));
        std::fflush(out);

        // Nothing but errors for a whole answer: the port is gone (an unplugged adapter). Stop here
        // rather than spend every remaining request the same way; the reports still follow.
        if (dropped && errors != 0 && emptyReads == 0)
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

    logEmptyReadTable(emptyReadTable.data(), length);
    return true;
}

void logEmptyReadTable(const uint32_t* table, uint32_t count)
{
    Logger::log(wxT("Empty read result:"));
    wxString rows;
    for (uint32_t p = 0; p < count; ++p)
        rows += wxString::Format(wxT("%u;%u\n"), static_cast<unsigned>(p), static_cast<unsigned>(table[p]));
    Logger::log(wxT("%s"), rows.wc_str());
}
