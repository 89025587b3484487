// The POSIX side of SerialPort: termios for the line, poll() for the timed waits.
#include "serial/SerialPort.h"
#include "serial/TransferTimer.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

} // namespace

SerialPort::SerialPort() : handle(-1) {}

SerialPort::~SerialPort()
{
    close();
}

int SerialPort::open(const char* device, const void* settings)
{
    if (handle >= 0)
        return 0;
    if (device == nullptr || settings != nullptr)
        return -1;
    int fd;
    do
        fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
    {
        ::close(fd);
        return -1;
    }
    makeRaw(tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    // TCSANOW, not TCSAFLUSH: opening must not throw away input that is already waiting.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        ::close(fd);
        return -1;
    }
    handle = fd;
    return 0;
}

int SerialPort::close()
{
    if (handle < 0)
        return 0;
    const int result = ::close(handle);
    handle = -1;
    return result == 0 ? 0 : -1;
}

int SerialPort::isOpen() const
{
    return handle >= 0 ? 1 : 0;
}

int SerialPort::setBaudRate(int rate)
{
    speed_t speed;
    if (handle < 0 || !speedFor(rate, speed))
        return -1;
    termios tio;
    if (::tcgetattr(handle, &tio) != 0)
        return -1;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(handle, TCSANOW, &tio) == 0 ? 0 : -1;
}

int SerialPort::read(char* buffer, unsigned int count)
{
    if (handle < 0)
        return -1;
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
        return -1; // end of file or EIO: hung up
    }
}

int SerialPort::write(const char* buffer, unsigned int count)
{
    if (handle < 0)
        return -1;
    if (count == 0)
        return 0;
    for (;;)
    {
        const ssize_t n = ::write(handle, buffer, clampCount(count));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        return wouldBlock(errno) ? 0 : -1;
    }
}

int SerialPort::status()
{
    if (handle < 0)
        return -1;
    pollfd fds = {handle, 0, 0};
    if (::poll(&fds, 1, 0) < 0 && errno != EINTR)
        return -1;
    if (fds.revents & (POLLHUP | POLLERR | POLLNVAL))
        return -1;
    termios tio;
    return ::tcgetattr(handle, &tio) == 0 ? 0 : -1;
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
    const int wake = TransferTimer::wakeHandle(timeoutFlag);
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
    return transferTimed(handle, count, timeoutFlag, POLLIN, [&](unsigned int done, unsigned int left) {
        return SerialPort::read(buffer + done, left);
    });
}

int SerialPort::writev(const char* buffer, unsigned int count, int* timeoutFlag, bool)
{
    return transferTimed(handle, count, timeoutFlag, POLLOUT, [&](unsigned int done, unsigned int left) {
        return SerialPort::write(buffer + done, left);
    });
}
