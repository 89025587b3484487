#pragma once

#include "comm/CommunicationBase.h"
#include "serial/SerialPort.h"

#include <wx/string.h>

#include <memory>

class SerialConfig;

// CommunicationBase over a serial port. Owns its port object and the SerialConfig given to it.
class SerialPortHandler : public CommunicationBase
{
public:
    explicit SerialPortHandler(SerialConfig* config);
    ~SerialPortHandler() override;
    SerialPortHandler(const SerialPortHandler&) = delete;
    SerialPortHandler& operator=(const SerialPortHandler&) = delete;

    bool open() override;
    bool close() override;
    bool isOpen() override;
    int write(const char* buffer, int count) override;
    int read(char* buffer, int count) override;
    int clearReadBuffer() override;
    bool checkStatus() override;
    int writeText(const wxString& text) override;
    int writeByteString(const char* text) override;
    int writeTimed(const char* buffer, int count) override;
    int writeChunked(const char* buffer, unsigned count, unsigned chunkSize) override;
    int readTimed(char* buffer, int count) override;
    int readFull(char* buffer, unsigned count, int attempts) override;
    void reserved() override;
    int getBaudRate() override;
    int writeValue(int value, int byteCount) override;
    int writeWord(unsigned short value) override;

    // Time-out in whole milliseconds for a transfer of count bytes at the rate of the last open.
    int computeTimeout(unsigned count) const;
    // The rates the port supports pass unchanged; anything else gives 19200.
    static int mapBaudRate(int rate);
    // Reads up to maxReads chunks and throws them away: the count discarded, or -1 when every read came
    // back full (more may be waiting) or the port reported an error.
    int drainInput(int chunkSize, int maxReads);
    wxString statusText();
    // Why the port's last operation failed (see SerialPort::lastError): for a message after a failed open.
    const PortError& lastError() const { return serialPort->lastError(); }
    // Waits for input, up to timeoutMs, with bytes still missing of an answer (see
    // SerialPort::waitForInput): for a reader that has the answer's last byte as it arrives instead of
    // sleeping a fixed time after each empty read.
    int waitForInput(unsigned int timeoutMs, unsigned int bytes = 1)
    {
        return serialPort->waitForInput(timeoutMs, bytes);
    }
    // Waits until count bytes are waiting, or timeoutUs has passed (see SerialPort::waitForBytes): for a
    // reader that takes what came once the answer's bytes can have come.
    int waitForBytes(unsigned int count, unsigned int timeoutUs)
    {
        return serialPort->waitForBytes(count, timeoutUs);
    }
    // The bytes waiting to be read, looked at without taking any (see SerialPort::pendingInput): for a
    // run that counts the answers it would read out of step without changing what it reads.
    int pendingInput() { return serialPort->pendingInput(); }
    // The driver's running totals of receive errors on the line (see SerialPort::lineErrors): 0 with
    // counts filled, -1 when the port is closed or its driver keeps no counters.
    int lineErrors(LineErrorCounts& counts) { return serialPort->lineErrors(counts); }

protected:
    std::unique_ptr<SerialPort> serialPort;
    std::unique_ptr<SerialConfig> serialConfig;
    double byteTimeMs;
    double baseTimeMs;
};
