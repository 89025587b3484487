// The Windows side of SerialPort: a non-overlapped handle, the line set through the DCB, and the waits of
// the timed transfers done by the system through the handle's time-outs. Non-overlapped because Wine's
// overlapped reads on a serial port misbehave (an empty polling read stays pending until cancelled, a
// read with a total time-out fails with error 1460), while its plain reads keep every time-out exactly.
#include "serial/EmergencyRelease.h"
#include "serial/SerialPort.h"
#include "serial/BaudRates.h"
#include "serial/TransferTimer.h"
#include "serial/win32/SerialPortLine.h"
#include "serial/win32/TransferDeadline.h"
#include "platform/DeviceName.h"
#include "platform/SystemText.h"
#include "platform/win32/WideText.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>
#include <windows.h>

namespace
{

// The margin a write gets beyond its bytes' wire time.
const DWORD writeMarginMs = 100;

// Counts handed to the system are kept within int so that every result fits the int we return.
DWORD clampCount(unsigned int count)
{
    return count > static_cast<unsigned int>(INT_MAX) ? static_cast<DWORD>(INT_MAX) : count;
}

// A COM port however Windows users type it ("COM5", "com5", "COM5:", "\\.\COM5") is opened in the device
// namespace, where COM10 and above are found too; anything else (a path, \\.\CNCA0) is used as typed.
std::wstring portPath(const char* device)
{
    const std::string com = comPortName(device);
    return com.empty() ? wideFromUtf8(device) : L"\\\\.\\" + wideFromUtf8(com);
}

// CON, NUL, PRN, AUX, LPT1 and the other reserved names are devices, but no serial port: opening one
// would write the requests to the console or a printer (and Wine maps AUX to a port of the host).
bool isReservedNotAPort(const char* device)
{
    const std::string name = device;
    return isDeviceName(name) && comPortName(name).empty() && name.rfind("\\\\.\\", 0) != 0 &&
           name.rfind("//./", 0) != 0;
}

// Why CreateFile failed. Access denied is what a COM port held by another program gives; for a file or
// a directory (which a name that is no port can be) it means something else.
PortFailure openFailure(DWORD code, const std::wstring& path)
{
    switch (code)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_GEN_FAILURE:
        return PortFailure::NoDevice;
    case ERROR_ACCESS_DENIED:
    {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return PortFailure::InUse;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PortFailure::NotATerminal
                                                            : PortFailure::NoPermission;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return PortFailure::InUse;
    default:
        return PortFailure::Other;
    }
}

// Raw bytes, 8N1, no flow control of any kind, errors that do not stop the line. DTR and RTS are raised
// as a POSIX open raises them; a driver that has no modem lines (Wine's pseudo-terminals) refuses that,
// and the port then goes on without them (see applyLine).
void makeRaw(DCB& dcb, DWORD rate)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

// Sets the line; when the driver refuses the modem lines, sets it again without touching them. The
// error of the first refusal when neither works.
DWORD applyLine(HANDLE handle, DCB dcb)
{
    if (::SetCommState(handle, &dcb))
        return ERROR_SUCCESS;
    const DWORD first = ::GetLastError();
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    return ::SetCommState(handle, &dcb) ? ERROR_SUCCESS : first;
}

// Whole milliseconds for a time-out, never ending before the time point.
DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= static_cast<long long>(MAXDWORD - 1) ? MAXDWORD - 1 : static_cast<DWORD>(ms);
}

// A write may take each byte's wire time (12 bit periods, as the handler allows) and a margin; without
// flow control a working line always takes its bytes in that time.
DWORD writeMsPerByte(DWORD rate)
{
    return rate == 0 ? 1 : (12000 + rate - 1) / rate;
}

} // namespace

namespace
{
// Polling reads return at once with what is waiting; writes have their wire time and a margin.
COMMTIMEOUTS pollingTimeouts(DWORD rate)
{
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = writeMsPerByte(rate);
    t.WriteTotalTimeoutConstant = writeMarginMs;
    return t;
}
} // namespace

namespace
{
// The open ports as the console event's thread may see them: filled before a slot is marked used,
// unmarked before the port closes. More ports than a run opens.
struct HeldPort
{
    volatile LONG used;
    HANDLE handle;
    DCB savedLine;
    COMMTIMEOUTS savedTimeouts;
};
HeldPort heldPorts[8];

void holdPort(HANDLE handle, const DCB& savedLine, const COMMTIMEOUTS& savedTimeouts)
{
    for (HeldPort& slot : heldPorts)
        if (!slot.used)
        {
            slot.handle = handle;
            slot.savedLine = savedLine;
            slot.savedTimeouts = savedTimeouts;
            ::InterlockedExchange(&slot.used, 1);
            return;
        }
}

void letGoOfPort(HANDLE handle)
{
    for (HeldPort& slot : heldPorts)
        if (slot.used && slot.handle == handle)
            ::InterlockedExchange(&slot.used, 0);
}
} // namespace

void releaseOpenPortsNow()
{
    for (HeldPort& slot : heldPorts)
        if (slot.used)
        {
            ::SetCommState(slot.handle, &slot.savedLine);
            ::SetCommTimeouts(slot.handle, &slot.savedTimeouts);
        }
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

int SerialPort::fail(PortFailure kind, int systemCode)
{
    error.kind = kind;
    error.systemCode = systemCode;
    error.systemText = systemErrorText(static_cast<DWORD>(systemCode));
    return -1;
}

namespace
{
// The failure of a call on the open line: a device that went away is remembered as gone.
PortFailure lineFailure(DWORD code)
{
    return isGoneCode(code) ? PortFailure::DeviceGone : PortFailure::Other;
}
} // namespace

int SerialPort::open(const char* device, const void* settings)
{
    if (line)
        return 0;
    if (device == nullptr || settings != nullptr)
        return fail(PortFailure::Other, ERROR_INVALID_PARAMETER);
    if (isReservedNotAPort(device))
        return fail(PortFailure::NotATerminal, ERROR_BAD_DEVICE);
    const std::wstring path = portPath(device);
    // Share mode 0: the port is ours alone until close; a second open, by this program or another, is
    // refused by the system (access denied).
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD code = ::GetLastError();
        return fail(openFailure(code, path), static_cast<int>(code));
    }
    std::unique_ptr<Line> opened(new Line());
    opened->handle = handle;
    opened->savedLine.DCBlength = sizeof(DCB);
    // A file, a pipe or any other device that is no serial port has no line settings.
    if (!::GetCommState(handle, &opened->savedLine) || !::GetCommTimeouts(handle, &opened->savedTimeouts))
    {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return fail(PortFailure::NotATerminal, static_cast<int>(code));
    }
    DCB dcb = opened->savedLine;
    makeRaw(dcb, 19200);
    opened->rate = 19200;
    opened->timeouts = pollingTimeouts(opened->rate);
    DWORD code = applyLine(handle, dcb);
    if (code == ERROR_SUCCESS && !::SetCommTimeouts(handle, &opened->timeouts))
        code = ::GetLastError();
    if (code != ERROR_SUCCESS)
    {
        ::SetCommState(handle, &opened->savedLine); // a part may have been set
        ::CloseHandle(handle);
        return fail(lineFailure(code), static_cast<int>(code));
    }
    line = std::move(opened);
    holdPort(line->handle, line->savedLine, line->savedTimeouts);
    error = PortError();
    return 0;
}

int SerialPort::close()
{
    if (!line)
        return 0;
    letGoOfPort(line->handle);
    // The settings belong to the device: whoever opens it next finds them as they were. A device that is
    // gone refuses them, which is no failure of the close.
    ::SetCommState(line->handle, &line->savedLine);
    ::SetCommTimeouts(line->handle, &line->savedTimeouts);
    const BOOL closed = ::CloseHandle(line->handle);
    const DWORD code = closed ? ERROR_SUCCESS : ::GetLastError();
    line.reset();
    return closed ? 0 : fail(lineFailure(code), static_cast<int>(code));
}

int SerialPort::isOpen() const
{
    return line ? 1 : 0;
}

int SerialPort::setBaudRate(int rate)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (!isSupportedBaudRate(rate))
        return fail(PortFailure::Other, ERROR_INVALID_PARAMETER);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(line->handle, &dcb))
    {
        const DWORD cause = ::GetLastError();
        return fail(line->failed(cause), static_cast<int>(cause));
    }
    dcb.BaudRate = static_cast<DWORD>(rate);
    const DWORD code = applyLine(line->handle, dcb);
    if (code != ERROR_SUCCESS)
        return fail(line->failed(code), static_cast<int>(code));
    line->rate = static_cast<DWORD>(rate);
    return 0;
}

int SerialPort::read(char* buffer, unsigned int count)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    if (count == 0)
        return 0;
    // Bytes a wait took come first; what else is waiting follows them in the same read.
    const DWORD fromWait = static_cast<DWORD>(std::min<std::size_t>(line->held.size(), clampCount(count)));
    if (fromWait > 0)
    {
        line->held.copy(buffer, fromWait);
        line->held.erase(0, fromWait);
        line->emptyReads = 0;
        if (fromWait == clampCount(count) || !line->held.empty())
            return static_cast<int>(fromWait);
    }
    DWORD code = ERROR_SUCCESS;
    if (!line->useTimeouts(pollingTimeouts(line->rate), code))
        return fromWait > 0 ? static_cast<int>(fromWait) : fail(line->failed(code), static_cast<int>(code));
    DWORD got = 0;
    if (!::ReadFile(line->handle, buffer + fromWait, clampCount(count) - fromWait, &got, nullptr))
    {
        const DWORD cause = ::GetLastError();
        // The bytes already taken are the result; the failure comes again at the next call.
        return fromWait > 0 ? static_cast<int>(fromWait) : fail(line->failed(cause), static_cast<int>(cause));
    }
    if (got + fromWait > 0)
    {
        line->emptyReads = 0;
        return static_cast<int>(got + fromWait);
    }
    // The first empty read after a byte asks too: an answer that does not come is where a device that
    // went away shows first.
    ++line->emptyReads;
    if ((line->emptyReads == 1 || line->emptyReads % emptyReadsPerCheck == 0) && !line->deviceThere(code))
        return fail(line->failed(code), static_cast<int>(code));
    return 0;
}

int SerialPort::write(const char* buffer, unsigned int count)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    if (count == 0)
        return 0;
    DWORD code = ERROR_SUCCESS;
    if (!line->useTimeouts(pollingTimeouts(line->rate), code))
        return fail(line->failed(code), static_cast<int>(code));
    DWORD written = 0;
    if (!::WriteFile(line->handle, buffer, clampCount(count), &written, nullptr))
    {
        const DWORD cause = ::GetLastError();
        return fail(line->failed(cause), static_cast<int>(cause));
    }
    return static_cast<int>(written);
}

int SerialPort::status()
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    DWORD code = ERROR_SUCCESS;
    return line->deviceThere(code) ? 0 : fail(line->failed(code), static_cast<int>(code));
}

int SerialPort::pendingInput()
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    DWORD errors = 0;
    COMSTAT status = {};
    if (!::ClearCommError(line->handle, &errors, &status))
    {
        const DWORD code = ::GetLastError();
        return fail(line->failed(code), static_cast<int>(code));
    }
    // The driver clears the flags it reports: counted now, or lost to lineErrors.
    line->countErrors(errors);
    const std::size_t waiting = line->held.size() + status.cbInQue;
    return waiting > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(waiting);
}

int SerialPort::lineErrors(LineErrorCounts& counts)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    // One more look, so that flags raised since the last one are counted too.
    DWORD code = ERROR_SUCCESS;
    if (!line->deviceThere(code))
        return fail(line->failed(code), static_cast<int>(code));
    counts = line->errorsSeen;
    return 0;
}

int SerialPort::readv(char* buffer, unsigned int count, int* timeoutFlag, bool)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    const DWORD wanted = clampCount(count);
    std::chrono::steady_clock::time_point deadline;
    const bool bounded = transferDeadline(timeoutFlag, deadline);
    DWORD done = 0;
    // A failure after some bytes went through: those are the result, the failure is kept for the next call.
    const auto broken = [&](DWORD code)
    {
        const int failed = fail(line->failed(code), static_cast<int>(code));
        return done > 0 ? static_cast<int>(done) : failed;
    };
    while (done < wanted)
    {
        const int n = read(buffer + done, wanted - done);
        if (n < 0)
            return done > 0 ? static_cast<int>(done) : -1;
        done += static_cast<DWORD>(n);
        if (n > 0 || done >= wanted)
            continue;
        const DWORD leftMs = bounded && !TransferTimer::isSet(timeoutFlag) ? millisecondsUntil(deadline) : 0;
        if (leftMs == 0)
            break;
        // The wait: one read that returns once every byte still missing has come, or the time is up.
        COMMTIMEOUTS timed = line->timeouts;
        timed.ReadIntervalTimeout = 0;
        timed.ReadTotalTimeoutMultiplier = 0;
        timed.ReadTotalTimeoutConstant = leftMs;
        DWORD code = ERROR_SUCCESS;
        DWORD got = 0;
        if (!line->useTimeouts(timed, code))
            return broken(code);
        if (!::ReadFile(line->handle, buffer + done, wanted - done, &got, nullptr))
        {
            code = ::GetLastError();
            return broken(code);
        }
        done += got;
        if (got > 0)
            line->emptyReads = 0;
        else if (!line->deviceThere(code))
            return broken(code);
    }
    return static_cast<int>(done);
}

int SerialPort::writev(const char* buffer, unsigned int count, int* timeoutFlag, bool)
{
    if (!line)
        return fail(PortFailure::NotOpen, ERROR_INVALID_HANDLE);
    if (line->gone)
        return fail(PortFailure::DeviceGone, static_cast<int>(line->goneCode));
    const DWORD wanted = clampCount(count);
    if (wanted == 0)
        return 0;
    std::chrono::steady_clock::time_point deadline;
    const bool bounded = transferDeadline(timeoutFlag, deadline);
    // Without a timer, what goes at once: the plain write. With one, a write whose time-out is the
    // time left.
    if (!bounded || TransferTimer::isSet(timeoutFlag))
        return write(buffer, count);
    COMMTIMEOUTS timed = line->timeouts;
    timed.WriteTotalTimeoutMultiplier = 0;
    timed.WriteTotalTimeoutConstant = millisecondsUntil(deadline);
    if (timed.WriteTotalTimeoutConstant == 0)
        return write(buffer, count);
    DWORD code = ERROR_SUCCESS;
    if (!line->useTimeouts(timed, code))
        return fail(line->failed(code), static_cast<int>(code));
    DWORD written = 0;
    if (!::WriteFile(line->handle, buffer, wanted, &written, nullptr))
    {
        code = ::GetLastError();
        const int failed = fail(line->failed(code), static_cast<int>(code));
        return written > 0 ? static_cast<int>(written) : failed;
    }
    return static_cast<int>(written);
}
