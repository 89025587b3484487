// The POSIX side of SerialPort: termios for the line, poll() for the timed transfers; the waits for input
// are in SerialPortPosixWait.cpp.
#include "serial/EmergencyRelease.h"
#include "serial/SerialPort.h"
#include "serial/TransferTimer.h"
#include "serial/posix/LineCounterCall.h"
#include "serial/posix/SerialPortLine.h"
#include "serial/posix/TransferWake.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace
{

// The system's constant for each of supportedBaudRates.
bool speedFor(int rate, speed_t& speed)
{
    switch (rate)
    {
    case 4800:
        speed = B4800;
        return true;
    case 9600:
        speed = B9600;
        return true;
    case 19200:
        speed = B19200;
        return true;
    case 38400:
        speed = B38400;
        return true;
    case 57600:
        speed = B57600;
        return true;
    case 115200:
        speed = B115200;
        return true;
    default:
        return false;
    }
}

// Raw bytes, 8N1, no flow control, modem lines ignored. VMIN=1/VTIME=0 with O_NONBLOCK makes "no data"
// an EAGAIN, so that end of file can only mean the device hung up: with VMIN=0 a pseudo-terminal whose
// other side closed, and an unplugged USB adapter, read 0 exactly like an empty line.
void makeRaw(termios& tio)
{
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Sleeps until the port is ready for events (or hung up) or the timer's wake descriptor fires.
// False only when poll itself fails.
bool waitReady(int fd, short events, int wake)
{
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0)
    {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Counts handed to the system are kept within int so that every result fits the int we return.
unsigned int clampCount(unsigned int count)
{
    return count > static_cast<unsigned int>(INT_MAX) ? static_cast<unsigned int>(INT_MAX) : count;
}

// Why open() or the first look at the line (tcgetattr) failed. A directory fails the open with EISDIR;
// a file that is no terminal fails the line query with ENOTTY, or EINVAL on some systems.
PortFailure openFailure(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return PortFailure::NoDevice;
    case EACCES:
    case EPERM:
        return PortFailure::NoPermission;
    case EBUSY:
        return PortFailure::InUse;
    case ENOTTY:
    case EISDIR:
    case EINVAL:
        return PortFailure::NotATerminal;
    case EIO:
        return PortFailure::DeviceGone;
    default:
        return PortFailure::Other;
    }
}

// Why a call on the open line failed: these are how a hung-up terminal and an unplugged adapter answer.
PortFailure lineFailure(int error)
{
    switch (error)
    {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
        return PortFailure::DeviceGone;
    default:
        return PortFailure::Other;
    }
}

// The system's text for error. strerror_r comes in two shapes (the GNU one returns the text, the XSI one
// fills the buffer); the overloads take whichever this system has.
const char* errorText(const char* text, const char*)
{
    return text;
}

[[maybe_unused]] const char* errorText(int, const char* buffer)
{
    return buffer;
}

std::string systemText(int error)
{
    char buffer[256] = "";
    return errorText(::strerror_r(error, buffer, sizeof buffer), buffer);
}

// Takes the device's advisory lock without waiting: 0, or the error (EWOULDBLOCK when another port,
// in this process or another, holds it).
int lockDevice(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Whether any port, of this program or another, holds the lock of the device at path: 1 or 0, -1 when
// that cannot be told. The system's table of locks names the file (its file system's device numbers in
// hex, its inode) while a lock is held, and the lock goes with the process that held it however it ended.
int deviceLockHeld(const char* path)
{
#ifdef __linux__
    struct stat device;
    if (::stat(path, &device) != 0)
        return -1;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr)
        return -1;
    int held = 0;
    char line[256];
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF"; a process that waits for the lock has "->" before
    // the kind.
    while (held == 0 && std::fgets(line, sizeof line, locks) != nullptr)
    {
        char kind[16] = "";
        unsigned int lockMajor = 0, lockMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%llu", kind, &lockMajor, &lockMinor, &inode) ==
                4 &&
            std::strcmp(kind, "FLOCK") == 0 && lockMajor == major(device.st_dev) &&
            lockMinor == minor(device.st_dev) && inode == static_cast<unsigned long long>(device.st_ino))
            held = 1;
    }
    std::fclose(locks);
    return held;
#else
    (void)path;
    return -1;
#endif
}

// The open ports as a signal handler may see them: written before a slot is marked used, unmarked before
// the port closes, so a handler never works on a descriptor that is being closed. More ports than a run
// opens; a port beyond them is simply not released early.
struct HeldPort
{
    volatile std::sig_atomic_t used;
    int fd;
    termios saved;
};
HeldPort heldPorts[8];

void holdPort(int fd, const termios& saved)
{
    for (HeldPort& slot : heldPorts)
        if (!slot.used)
        {
            slot.fd = fd;
            slot.saved = saved;
            slot.used = 1;
            return;
        }
}

void letGoOfPort(int fd)
{
    for (HeldPort& slot : heldPorts)
        if (slot.used && slot.fd == fd)
            slot.used = 0;
}

// The device opened without blocking, or -1 with why not. Exclusive mode refuses the open, but only a port
// that holds the lock sets it: with no lock held, no port of ours has the device. A program killed outright
// (SIGKILL) with its line's keeper leaves the mode on where the line stays open on its other side, as a
// pseudo-terminal's does; so does another program that sets it and does not lock.
int openDeviceFile(const char* device, PortFailure& refused, int& cause)
{
    int fd;
    do
        fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    cause = errno;
    refused = cause == EBUSY && deviceLockHeld(device) == 0 ? PortFailure::LeftExclusive : openFailure(cause);
    return -1;
}

} // namespace

void releaseOpenPortsNow()
{
    const int savedErrno = errno;
    for (HeldPort& slot : heldPorts)
        if (slot.used)
        {
            ::tcsetattr(slot.fd, TCSANOW, &slot.saved);
            ::ioctl(slot.fd, TIOCNXCL);
        }
    errno = savedErrno;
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
    error.systemText = systemText(systemCode);
    return -1;
}

int SerialPort::open(const char* device, const void* settings)
{
    if (line)
        return 0;
    if (device == nullptr || settings != nullptr)
        return fail(PortFailure::Other, EINVAL);
    PortFailure refused = PortFailure::None;
    int cause = 0;
    const int fd = openDeviceFile(device, refused, cause);
    if (fd < 0)
        return fail(refused, cause);
    // One port per device, or two runs take each other's bytes. Exclusive mode makes the system refuse
    // further opens (EBUSY) but not to root; the lock, which every port takes, stops root too. A taken
    // lock is reported as the busy device that exclusive mode gives everyone else. The lock comes
    // first, so that the settings kept for close are never those of a port that is still closing.
    const int locked = lockDevice(fd);
    if (locked != 0)
    {
        ::close(fd);
        return locked == EWOULDBLOCK ? fail(PortFailure::InUse, EBUSY) : fail(PortFailure::Other, locked);
    }
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
    {
        const int cause = errno;
        ::close(fd);
        return fail(openFailure(cause), cause);
    }
    if (::ioctl(fd, TIOCEXCL) != 0)
    {
        const int cause = errno;
        ::close(fd);
        return fail(lineFailure(cause), cause);
    }
    const termios saved = tio;
    makeRaw(tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    // TCSANOW, not TCSAFLUSH: opening must not throw away input that is already waiting.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        const int cause = errno;
        ::tcsetattr(fd, TCSANOW, &saved); // a part may have been set
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return fail(lineFailure(cause), cause);
    }
    line.reset(new Line{fd, saved, 19200, {}});
    line->keeper.start(fd, saved);
    holdPort(fd, saved);
    error = PortError();
    return 0;
}

int SerialPort::close()
{
    if (!line)
        return 0;
    const int handle = line->fd;
    letGoOfPort(handle);
    // Told first, so that it does not give back a line that this close gives back and another port may
    // take before the keeper ends.
    line->keeper.release();
    // The settings are the terminal's, not our descriptor's: they would stay raw for whoever uses the
    // device next. TCSANOW, since waiting for output to drain could last for ever on a line that takes
    // no more bytes. A device that is gone refuses them, which is no failure of the close.
    ::tcsetattr(handle, TCSANOW, &line->saved);
    // Exclusive mode too belongs to the terminal: it would stay on while anyone else keeps the line
    // open. The lock is let go here too, not only when the last copy of the descriptor (a forked child
    // may hold one) is closed. Neither can fail in a way that keeps the port open.
    ::ioctl(handle, TIOCNXCL);
    ::flock(handle, LOCK_UN);
    const int result = ::close(handle);
    const int cause = errno;
    line.reset();
    return result == 0 ? 0 : fail(lineFailure(cause), cause);
}

int SerialPort::isOpen() const
{
    return line ? 1 : 0;
}

int SerialPort::setBaudRate(int rate)
{
    speed_t speed;
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    if (!speedFor(rate, speed))
        return fail(PortFailure::Other, EINVAL);
    termios tio;
    if (::tcgetattr(handle, &tio) != 0)
        return fail(lineFailure(errno), errno);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(handle, TCSANOW, &tio) != 0)
        return fail(lineFailure(errno), errno);
    line->rate = rate;
    return 0;
}

int SerialPort::read(char* buffer, unsigned int count)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    // A read of 0 bytes gives 0 from the system, which would look like a hang-up.
    if (count == 0)
        return 0;
    for (;;)
    {
        const ssize_t n = ::read(handle, buffer, clampCount(count));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno))
            return 0;
        // End of file comes only from a hang-up; it carries the code a write then gets.
        return n == 0 ? fail(PortFailure::DeviceGone, EIO) : fail(lineFailure(errno), errno);
    }
}

int SerialPort::write(const char* buffer, unsigned int count)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    if (count == 0)
        return 0;
    for (;;)
    {
        const ssize_t n = ::write(handle, buffer, clampCount(count));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        return wouldBlock(errno) ? 0 : fail(lineFailure(errno), errno);
    }
}

int SerialPort::status()
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    pollfd fds = {handle, 0, 0};
    if (::poll(&fds, 1, 0) < 0 && errno != EINTR)
        return fail(PortFailure::Other, errno);
    // A hang-up has no code of its own: it carries the one the line's calls then get.
    if (fds.revents & (POLLHUP | POLLERR | POLLNVAL))
        return fail(PortFailure::DeviceGone, EIO);
    termios tio;
    return ::tcgetattr(handle, &tio) == 0 ? 0 : fail(lineFailure(errno), errno);
}

int SerialPort::pendingInput()
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    int waiting = 0;
    if (::ioctl(line->fd, FIONREAD, &waiting) != 0)
        return fail(lineFailure(errno), errno);
    return waiting;
}

namespace
{
int systemLineCounters(int fd, serial_icounter_struct* counts)
{
#ifdef TIOCGICOUNT
    return ::ioctl(fd, TIOCGICOUNT, counts);
#else
    (void)fd;
    (void)counts;
    errno = ENOTTY;
    return -1;
#endif
}

std::atomic<LineCounterCall> lineCounterCall{&systemLineCounters};
} // namespace

LineCounterCall replaceLineCounterCall(LineCounterCall call)
{
    return lineCounterCall.exchange(call != nullptr ? call : &systemLineCounters);
}

int SerialPort::lineErrors(LineErrorCounts& counts)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
#ifdef __linux__
    serial_icounter_struct icount = {};
    int result;
    do
        result = lineCounterCall.load()(line->fd, &icount);
    while (result != 0 && errno == EINTR);
    // A driver without counters (a pseudo-terminal) refuses with EINVAL or ENOTTY.
    if (result != 0)
        return fail(lineFailure(errno), errno);
    // The kernel keeps them unsigned and hands them over as int: the same 32 bits.
    counts.frame = static_cast<uint32_t>(icount.frame);
    counts.overrun = static_cast<uint32_t>(icount.overrun);
    counts.parity = static_cast<uint32_t>(icount.parity);
    counts.brk = static_cast<uint32_t>(icount.brk);
    counts.bufferOverrun = static_cast<uint32_t>(icount.buf_overrun);
    return 0;
#else
    (void)counts;
    return fail(PortFailure::Other, ENOTTY);
#endif
}

namespace
{
// One timed transfer: moves bytes with the port's non-blocking step (bytes moved, 0 when it would have
// to wait, -1 when the device is gone) and, while nothing moves, waits for the port (events) or the
// timer's wake-up. Bytes already through are returned even when the device then goes away.
template <typename Step>
int transferTimed(int handle, unsigned int count, const int* timeoutFlag, short events, Step step)
{
    if (handle < 0)
        return -1;
    count = clampCount(count);
    const int wake = transferWakeDescriptor(timeoutFlag);
    unsigned int done = 0;
    while (done < count)
    {
        const int n = step(done, count - done);
        if (n < 0)
            return done > 0 ? static_cast<int>(done) : -1;
        if (n > 0)
        {
            done += static_cast<unsigned int>(n);
            continue;
        }
        if (wake < 0 || TransferTimer::isSet(timeoutFlag) || !waitReady(handle, events, wake))
            break;
    }
    return static_cast<int>(done);
}
} // namespace

int SerialPort::readv(char* buffer, unsigned int count, int* timeoutFlag, bool)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    return transferTimed(handle, count, timeoutFlag, POLLIN,
                         [&](unsigned int done, unsigned int left)
                         { return SerialPort::read(buffer + done, left); });
}

int SerialPort::writev(const char* buffer, unsigned int count, int* timeoutFlag, bool)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    return transferTimed(handle, count, timeoutFlag, POLLOUT,
                         [&](unsigned int done, unsigned int left)
                         { return SerialPort::write(buffer + done, left); });
}
