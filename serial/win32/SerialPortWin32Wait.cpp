// The Windows side of SerialPort's waits for input: a read of the bytes wanted under a total time-out.
#include "serial/SerialPort.h"
#include "serial/win32/SerialPortLine.h"

#include <algorithm>
#include <climits>
#include <windows.h>

// The handle is not overlapped (see the top of SerialPortWin32.cpp), so the wait is a read: of the bytes
// wanted, under a total time-out of timeoutMs, which returns once they have all come or the time has passed,
// with what came. The bytes are held for the reads after it.
int SerialPort::waitForInput(unsigned int timeoutMs, unsigned int bytes)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone || !line->held.empty())
        return 1;
    COMMTIMEOUTS waiting = line->timeouts;
    waiting.ReadIntervalTimeout = 0;
    waiting.ReadTotalTimeoutMultiplier = 0;
    // 0 for both would make the read wait for its bytes without end.
    waiting.ReadTotalTimeoutConstant = std::min<DWORD>(std::max<DWORD>(timeoutMs, 1), MAXDWORD - 1);
    DWORD code = ERROR_SUCCESS;
    if (!line->useTimeouts(waiting, code))
    {
        fail(line->failed(code), static_cast<int>(code));
        return line->gone ? 1 : -1;
    }
    char taken[255];
    const DWORD wanted = std::min<DWORD>(std::max<DWORD>(bytes, 1), sizeof taken);
    DWORD got = 0;
    if (!::ReadFile(line->handle, taken, wanted, &got, nullptr))
    {
        // A device that went away is input of a kind: the read that follows reports it.
        code = ::GetLastError();
        fail(line->failed(code), static_cast<int>(code));
        return line->gone ? 1 : -1;
    }
    if (got > 0)
    {
        line->held.assign(taken, got);
        return 1;
    }
    // Silence: an empty read as far as the device's presence is concerned (see emptyReadsPerCheck).
    ++line->emptyReads;
    if (line->emptyReads % emptyReadsPerCheck == 0 && !line->deviceThere(code))
    {
        fail(line->failed(code), static_cast<int>(code));
        return 1;
    }
    return 0;
}

int SerialPort::waitForBytes(unsigned int count, unsigned int timeoutUs)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return 1;
    // The driver is asked for what is missing, at most a read's worth at a time.
    const std::size_t wanted = std::max<std::size_t>(count, 1);
    if (line->held.size() >= wanted)
        return static_cast<int>(std::min<std::size_t>(line->held.size(), INT_MAX));
    COMMTIMEOUTS waiting = line->timeouts;
    waiting.ReadIntervalTimeout = 0;
    waiting.ReadTotalTimeoutMultiplier = 0;
    // In whole milliseconds, the driver's unit, rounded up: 0 would make the read wait without end.
    waiting.ReadTotalTimeoutConstant =
        std::min<DWORD>(std::max<DWORD>((timeoutUs + 999) / 1000, 1), MAXDWORD - 1);
    DWORD code = ERROR_SUCCESS;
    if (!line->useTimeouts(waiting, code))
    {
        fail(line->failed(code), static_cast<int>(code));
        return line->gone ? 1 : -1;
    }
    char taken[4096];
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(wanted - line->held.size(), sizeof taken));
    DWORD got = 0;
    if (!::ReadFile(line->handle, taken, asked, &got, nullptr))
    {
        code = ::GetLastError();
        fail(line->failed(code), static_cast<int>(code));
        return line->gone ? 1 : -1;
    }
    line->held.append(taken, got);
    if (!line->held.empty())
        return static_cast<int>(std::min<std::size_t>(line->held.size(), INT_MAX));
    // Silence: a look at the device's presence after every such wait, which lasts up to a few ms (a
    // reader that waits so gives up a silent answer in a few of them, not in many 1 ms reads).
    ++line->emptyReads;
    if (!line->deviceThere(code))
    {
        fail(line->failed(code), static_cast<int>(code));
        return 1;
    }
    return 0;
}
