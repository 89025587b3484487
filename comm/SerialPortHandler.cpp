#include "comm/SerialPortHandler.h"
#include "comm/SerialConfig.h"
#include "comm/UnicodeHelper.h"
#include "serial/BaudRates.h"
#include "serial/SerialPort.h"
#include "serial/TransferTimer.h"
#include "util/Math.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

const int kDefaultRate = 19200;

// Each byte is allowed 12 bit periods, each transfer a further ten such byte times.
double byteTimeFor(int rate)
{
    return 12000.0 / rate;
}

double baseTimeFor(int rate)
{
    return 120000.0 / rate;
}

// Runs transfer with the flag of a timer that sets it after timeoutMs: the timer starts right before the
// transfer and is stopped once it has returned.
template <class Transfer> int underTimer(int timeoutMs, Transfer transfer)
{
    int timedOut = 0;
    TransferTimer timer(static_cast<unsigned int>(timeoutMs), &timedOut, nullptr);
    timer.start();
    return transfer(&timedOut);
}

} // namespace

// The time factors start at 19200 baud so that a timed transfer before the first open still has a
// bounded time-out.
SerialPortHandler::SerialPortHandler(SerialConfig* config)
    : serialPort(new SerialPort()), serialConfig(config), byteTimeMs(byteTimeFor(kDefaultRate)),
      baseTimeMs(baseTimeFor(kDefaultRate))
{
}

// Closed, then released port first and settings second (members alone would go the other way round).
SerialPortHandler::~SerialPortHandler()
{
    serialPort->close();
    serialPort.reset();
    serialConfig.reset();
}

bool SerialPortHandler::open()
{
    if (!serialConfig || serialPort->open(serialConfig->getPortNameBytes(), nullptr) < 0)
        return false;
    const int rate = mapBaudRate(serialConfig->getBaudRate());
    byteTimeMs = byteTimeFor(rate);
    baseTimeMs = baseTimeFor(rate);
    serialPort->setBaudRate(rate);
    return true;
}

bool SerialPortHandler::close()
{
    return serialPort->close() == 0;
}

bool SerialPortHandler::isOpen()
{
    return serialPort->isOpen() != 0;
}

// A negative count would reach the system as a huge unsigned length: refused before it gets there.
int SerialPortHandler::write(const char* buffer, int count)
{
    if (count < 0)
        return -1;
    return serialPort->write(buffer, static_cast<unsigned int>(count));
}

int SerialPortHandler::read(char* buffer, int count)
{
    if (count < 0)
        return -1;
    return serialPort->read(buffer, static_cast<unsigned int>(count));
}

int SerialPortHandler::clearReadBuffer()
{
    return drainInput(8, 64);
}

bool SerialPortHandler::checkStatus()
{
    return serialPort->status() >= 0;
}

int SerialPortHandler::writeText(const wxString& text)
{
    char* bytes = UnicodeHelper::toByteString(text);
    if (bytes == nullptr)
        return -1;
    const int result = writeByteString(bytes);
    free(bytes);
    return result;
}

int SerialPortHandler::writeByteString(const char* text)
{
    return writeTimed(text, static_cast<int>(strlen(text)));
}

int SerialPortHandler::writeTimed(const char* buffer, int count)
{
    if (count < 0)
        return -1;
    const unsigned int n = static_cast<unsigned int>(count);
    return underTimer(computeTimeout(n),
                      [&](int* timedOut) { return serialPort->writev(buffer, n, timedOut, false); });
}

int SerialPortHandler::writeChunked(const char* buffer, unsigned count, unsigned chunkSize)
{
    // A chunk size of 0 would never advance the offset.
    if (chunkSize == 0)
        return 0;
    unsigned offset = 0;
    int total = 0;
    while (offset < count)
    {
        const unsigned n = std::min(chunkSize, count - offset);
        total += writeTimed(buffer + offset, static_cast<int>(n));
        // Stop before offset + chunkSize could wrap around past count.
        if (count - offset <= chunkSize)
            break;
        offset += chunkSize;
    }
    return total;
}

int SerialPortHandler::readTimed(char* buffer, int count)
{
    // open leaves an open port and its waiting input as they are; a closed one is opened afresh. A port
    // still closed is not read (that could only fail), so it keeps the reason why it did not open.
    open();
    if (count < 0 || serialPort->isOpen() == 0)
        return -1;
    const unsigned int n = static_cast<unsigned int>(count);
    return underTimer(computeTimeout(n),
                      [&](int* timedOut) { return serialPort->readv(buffer, n, timedOut, true); });
}

int SerialPortHandler::readFull(char* buffer, unsigned count, int attempts)
{
    unsigned received = 0;
    int made = 0;
    do
    {
        ++made;
        const int result = readTimed(buffer + received, static_cast<int>(count - received));
        // An error must not be added to the count: that would move the read position backwards.
        if (result < 0)
            return received > 0 ? static_cast<int>(received) : -1;
        received += static_cast<unsigned>(result);
    } while (received < count && made < attempts);
    return static_cast<int>(received);
}

void SerialPortHandler::reserved() {}

int SerialPortHandler::getBaudRate()
{
    return serialConfig ? serialConfig->getBaudRate() : 0;
}

// Refuses more than four bytes: the packed value has only four, and sending fewer bytes than asked
// would change what the device receives without the caller noticing.
int SerialPortHandler::writeValue(int value, int byteCount)
{
    if (byteCount < 0 || byteCount > 4)
        return -1;
    char packed[4];
    Math::packBigEndian(value, packed, static_cast<unsigned char>(byteCount));
    return writeTimed(packed, byteCount);
}

int SerialPortHandler::writeWord(unsigned short value)
{
    const char bytes[2] = {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    return writeTimed(bytes, 2);
}

int SerialPortHandler::computeTimeout(unsigned count) const
{
    const double ms = static_cast<double>(count) * byteTimeMs + baseTimeMs;
    // A count near the top of its range would overflow the int result.
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

int SerialPortHandler::mapBaudRate(int rate)
{
    return isSupportedBaudRate(rate) ? rate : kDefaultRate;
}

int SerialPortHandler::drainInput(int chunkSize, int maxReads)
{
    std::vector<char> scratch(static_cast<size_t>(std::max(chunkSize, 1)));
    int discarded = 0;
    for (int i = 0; i < maxReads; ++i)
    {
        const int result = read(scratch.data(), chunkSize);
        // An error is no count of discarded bytes.
        if (result < 0)
            return -1;
        if (result < chunkSize)
            return discarded + result;
        discarded += chunkSize;
    }
    return -1;
}

wxString SerialPortHandler::statusText()
{
    serialPort->status();
    return wxString();
}
