#pragma once

#include "serial/LineErrors.h"
#include "serial/SerialPort.h"

#include <string>
#include <windows.h>

// Not in every version of mingw's headers.
#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE 433L
#endif

// The first read that finds nothing after a byte, and every this many after it, ask the driver whether
// the device is still there: an unplugged device may go on answering reads with "nothing" (Wine does,
// for a pseudo-terminal that went away), which would never end a run. Asking on every empty read would
// double its cost.
const unsigned int emptyReadsPerCheck = 8;

// How the system answers for a device that went away while it was open: a driver whose device was
// unplugged, a pseudo-terminal under Wine whose other side closed (21 from the line's calls, 109 from a
// read), and the codes USB adapters' drivers give after a surprise removal.
inline bool isGoneCode(DWORD code)
{
    switch (code)
    {
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

inline bool sameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// The open line as the Windows sources of SerialPort keep it.
struct SerialPort::Line
{
    HANDLE handle;
    // The device's settings from before open, given back at close.
    DCB savedLine;
    COMMTIMEOUTS savedTimeouts;
    // The time-outs the handle has now, so that each call changes them only when it needs others.
    COMMTIMEOUTS timeouts;
    DWORD rate;
    // Reads that found nothing since the last byte or the last look at the device.
    unsigned int emptyReads = 0;
    // Bytes a wait for input took from the line (a read is the only way to wait on this handle), handed
    // out first by the reads after it.
    std::string held;
    // The device went away: it never comes back on this handle, and every call on the line fails.
    bool gone = false;
    DWORD goneCode = 0;
    // The receive errors the driver flagged, one count per look that found a flag set (see lineErrors).
    LineErrorCounts errorsSeen;

    // Gives the handle the time-outs wanted, when it has others. False with the error when refused.
    bool useTimeouts(COMMTIMEOUTS wanted, DWORD& code)
    {
        if (sameTimeouts(timeouts, wanted))
            return true;
        if (!::SetCommTimeouts(handle, &wanted))
        {
            code = ::GetLastError();
            return false;
        }
        timeouts = wanted;
        return true;
    }

    // The kind of a failure of a call on the line; a device that went away is remembered as gone.
    PortFailure failed(DWORD code)
    {
        if (!isGoneCode(code))
            return PortFailure::Other;
        gone = true;
        goneCode = code;
        return PortFailure::DeviceGone;
    }

    // The driver clears its flags as it reports them: each one set is counted now or never.
    void countErrors(DWORD errors)
    {
        errorsSeen.frame += (errors & CE_FRAME) != 0 ? 1 : 0;
        errorsSeen.overrun += (errors & CE_OVERRUN) != 0 ? 1 : 0;
        errorsSeen.parity += (errors & CE_RXPARITY) != 0 ? 1 : 0;
        errorsSeen.brk += (errors & CE_BREAK) != 0 ? 1 : 0;
        errorsSeen.bufferOverrun += (errors & CE_RXOVER) != 0 ? 1 : 0;
    }

    // Whether the device is still there, asked of the driver (which also clears a pending line error).
    // False, with the code, only when the driver says that the device went away.
    bool deviceThere(DWORD& code)
    {
        DWORD errors = 0;
        COMSTAT status = {};
        if (::ClearCommError(handle, &errors, &status))
        {
            countErrors(errors);
            return true;
        }
        code = ::GetLastError();
        return !isGoneCode(code);
    }
};
