#pragma once

#include "serial/LineErrors.h"

#include <memory>
#include <string>

// Why an operation of a port failed, in terms that hold on every platform: enough to tell the user
// what to do about it (plug the adapter in, join the group that may use serial devices, end the other
// program, give a serial device instead of a file).
enum class PortFailure
{
    None,
    NoDevice,      // nothing at that name: missing, unplugged, no driver behind it
    NoPermission,  // the device is there but this user may not open it
    InUse,         // another program, or another port object, holds the device
    LeftExclusive, // the device is in exclusive mode but no port holds its lock: a program that does not lock
                   // the device has it, or one that ended without giving it back (killed outright with the
                   // keeper of its line) left it so
    NotATerminal,  // the name is something else: a regular file, a directory
    DeviceGone,    // the device hung up or was unplugged while the port was open
    NotOpen,       // the operation needs an open port
    Other,         // anything else (a refused argument included): see the code and its text
};

// The last failure of a port: its kind, the system's code for it (errno on POSIX, the value of
// GetLastError on Windows) and the system's text for that code (e.g. "Permission denied").
struct PortError
{
    PortFailure kind = PortFailure::None;
    int systemCode = 0;
    std::string systemText;
};

// A serial port: raw 8 data bits, no parity, one stop bit, no flow control, modem lines ignored.
// Nothing here blocks except the timed transfers, which wait at most until their time-out flag is set.
// Every failure is a result (a negative value), never an exception; the port never logs, it keeps the
// reason of its last failure for the caller to show (lastError).
// Operations are virtual so that a test can stand in for the device behind the port.
class SerialPort
{
public:
    SerialPort();
    // Closes the port if it is open.
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device at the path given, used exactly as typed (relative to the working directory when
    // relative), at 19200 baud. Pending input on the device is kept. settings must be null: no other
    // settings are supported yet, and a non-null value fails rather than being silently ignored.
    // Returns 0 when the port is open afterwards, -1 when the device cannot be opened or is no terminal.
    // The device is held exclusively until close: while one port has it, an open by any other port,
    // in this process or another, fails at once (InUse) and changes nothing on the line. POSIX: should
    // this process be killed before close, a keeper process gives the line back as close would.
    // On a port that is already open it returns 0 and leaves the connection and its waiting input as
    // they are (the device name given is then not looked at).
    virtual int open(const char* device, const void* settings);
    // Gives the device the settings it had before open (line speed included) and closes the port, without
    // waiting for output still on its way. 0 when the port is closed afterwards (also when it was not
    // open, and when the device is gone and cannot take its settings back), -1 when the system reported
    // an error while closing; the port counts as closed either way.
    virtual int close();
    // Non-zero while the port is open.
    virtual int isOpen() const;
    // Sets the line speed, one of supportedBaudRates (serial/BaudRates.h). 0 on success; -1 for any other
    // rate or when the port is closed, and the speed stays as it was. Waiting input is kept.
    virtual int setBaudRate(int rate);
    // Non-blocking: returns at once with the number of bytes that were waiting (up to count), 0 when
    // none were, or -1 when the device is gone (hung up, unplugged) or the port is not open.
    virtual int read(char* buffer, unsigned int count);
    // Non-blocking: hands as many bytes as the driver takes at once to the device and returns that
    // number (0 when its buffer is full), or -1 when the device is gone or the port is not open.
    virtual int write(const char* buffer, unsigned int count);
    // 0 while the port is open and the device is there; -1 when closed or the device has hung up.
    virtual int status();
    // The wait of a reader that is to have an answer's last byte the moment it arrives, for bytes still
    // missing (at least 1; up to 255 are counted), after a read that found nothing: ends when input is
    // waiting or timeoutMs milliseconds have passed. It need not end at the first byte: it may wait until
    // all the bytes missing are there (Windows), or sleep until all but the last could have come at the
    // line's rate, 8N1 (POSIX), never beyond timeoutMs, so that it wakes about as often as a reader that
    // sleeps 1 ms, and at once for the last byte. Returns 1 when a read now gives at least one byte (or
    // reports that the device is gone), 0 when the time passed with nothing waiting, -1 when the port is
    // not open or the wait itself failed. Takes nothing from the line that a read would not give next.
    virtual int waitForInput(unsigned int timeoutMs, unsigned int bytes);
    // The wait of a reader that takes an answer in few reads: ends when count bytes (at least 1) are
    // waiting to be read, or timeoutUs microseconds have passed. It sleeps until the bytes missing can have
    // come at the line's rate (8N1) and waits on the line itself only for the last; it may end sooner,
    // with fewer bytes waiting, when only the last is missing (POSIX: a read then takes those, and the
    // next wait has the last the moment it arrives). Returns the bytes waiting (0: the time passed with
    // none; at least 1 when the device hung up, so that the read that follows reports it), -1 when the
    // port is not open or the wait itself failed. Takes nothing from the line that a read would not give
    // next (Windows holds what its timed read took for the reads after it, as waitForInput does).
    virtual int waitForBytes(unsigned int count, unsigned int timeoutUs);
    // Non-blocking: the number of received bytes waiting to be read (those a wait for input took and
    // holds included), taking none of them; -1 when the port is not open or the driver cannot say.
    // Linux: the driver's input queue (FIONREAD). Windows: the driver's (ClearCommError's cbInQue; the
    // error flags it reports are counted as lineErrors counts them).
    virtual int pendingInput();
    // The driver's running totals of receive errors on the line (see LineErrors.h), for a caller that
    // reads them when the line opens and again at the end. 0 with counts filled; -1 when the port is not
    // open or the driver keeps no counters (a pseudo-terminal on Linux, which refuses the request).
    // Linux: the counters of the driver (TIOCGICOUNT), which serial UARTs, ftdi_sio and cdc_acm keep.
    // Windows: the driver reports error flags, not counts (ClearCommError, which also clears them): the
    // port counts a flag each time it finds it set, on every look at the device (the first empty read
    // after a byte, every 8th after that, each timed wait that brought nothing) and once more here. So a
    // count there is how many of those looks found that error since the one before: at least one error
    // happened each time, perhaps more.
    virtual int lineErrors(LineErrorCounts& counts);

    // The reason of the last failure. Every operation that fails sets it (also a timed transfer that
    // returns the bytes it got before the device went away); an open that opens the device clears it
    // (kind None); nothing else changes it, an open of a port already open included. Calls the port
    // refuses by itself carry the system's code for that case: an operation on a closed port gives
    // NotOpen, an unsupported rate or a settings value Other with the code of an invalid argument. A
    // hang-up, which the system may report without an error, carries the code of an input/output error.
    const PortError& lastError() const { return error; }

    // Timed transfers. They return the number of bytes transferred as soon as all count bytes are
    // through or *timeoutFlag has become non-zero, whichever comes first; -1 when the device is gone or
    // the port closed before any byte went through (bytes already through are returned instead, and
    // the next call gives -1). They wait in the system, not by polling the flag: the flag must be one a
    // started TransferTimer watches, which wakes the transfer when it fires. With a null flag, or a
    // flag no timer watches, they transfer only what can go through at once and do not wait.
    // The last argument is accepted for callers that pass it and changes nothing.
    int readv(char* buffer, unsigned int count, int* timeoutFlag, bool);
    int writev(const char* buffer, unsigned int count, int* timeoutFlag, bool);

private:
    // Records the platform's error code as the last failure and returns -1.
    int fail(PortFailure kind, int systemCode);

    // The open device as the platform keeps it: its handle, the settings from before open that close
    // gives back, and whatever else the platform needs. Null while the port is closed.
    struct Line;
    std::unique_ptr<Line> line;
    PortError error;
};
