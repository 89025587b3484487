#include "tools/ecusim/PortLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
bool speedOf(unsigned baud, speed_t& speed)
{
    static const struct
    {
        unsigned baud;
        speed_t speed;
    } speeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                  {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                  {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const auto& s : speeds)
        if (s.baud == baud)
        {
            speed = s.speed;
            return true;
        }
    return false;
}
} // namespace

PortLine::~PortLine()
{
    close();
}

bool PortLine::open(const std::string& path, unsigned baud, std::string& error)
{
    speed_t speed = B0;
    if (baud != 0 && !speedOf(baud, speed))
    {
        error = "--baud " + std::to_string(baud) + " is no speed a serial port can be set to";
        return false;
    }
    // Not our controlling terminal, and no wait for a carrier: a null-modem cable may not carry one.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (tcgetattr(fd, &saved) != 0)
    {
        error = path + " is not a serial port: " + std::strerror(errno);
        ::close(fd);
        fd = -1;
        return false;
    }
    // The advisory lock that serialtest and terminal programs take, besides the exclusive mode (which
    // does not stop root): a port another program holds is left to it, untouched.
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        const int cause = errno;
        error = cause == EWOULDBLOCK ? path + " is in use by another program (" + std::strerror(cause) + ")"
                                     : "cannot lock " + path + ": " + std::strerror(cause);
        ::close(fd);
        fd = -1;
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (baud != 0)
    {
        cfsetispeed(&raw, speed);
        cfsetospeed(&raw, speed);
    }
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
    {
        error = "cannot set " + path + " raw: " + std::strerror(errno);
        close();
        return false;
    }
    // Whatever the line held before we served it is no request.
    tcflush(fd, TCIOFLUSH);
    return true;
}

int PortLine::pendingInput() const
{
    int count = -1;
    if (fd < 0 || ioctl(fd, TIOCOUTQ, &count) != 0)
        return -1;
    return count;
}

bool PortLine::holdsWritten(int) const
{
    return pendingInput() == 0;
}

void PortLine::close()
{
    if (fd < 0)
        return;
    tcsetattr(fd, TCSANOW, &saved);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    fd = -1;
}
