#include "tools/support/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(const std::string& linkPath, std::string& error)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    const char* name = ptsname(master);
    if (name == nullptr)
    {
        error = "cannot name the pseudo-terminal";
        close();
        return false;
    }
    device = name;
    slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings;
    if (slave < 0 || tcgetattr(slave, &settings) != 0)
    {
        error = "cannot open " + device + ": " + std::strerror(errno);
        close();
        return false;
    }
    // Raw from the start: an echoing line discipline would hand our own answers back to us as requests.
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);

    // A path that exists may be another simulator's link or anything else of the user's: never replaced.
    if (!linkPath.empty())
    {
        if (symlink(device.c_str(), linkPath.c_str()) != 0)
        {
            error = "cannot create " + linkPath + ": " + std::strerror(errno) +
                    (errno == EEXIST ? " (it is not replaced; choose a path that does not exist)" : "");
            close();
            return false;
        }
        link = linkPath;
    }
    return true;
}

void PseudoTerminal::close()
{
    // Only the link made here, and only while it still leads to this device: another program may have
    // put something of its own there since.
    if (!link.empty())
    {
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == device)
            ::unlink(link.c_str());
        link.clear();
    }
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
    slave = master = -1;
}

void PseudoTerminal::hangUp()
{
    if (master >= 0)
        ::close(master);
    master = -1;
}

int PseudoTerminal::pendingInput() const
{
    int count = -1;
    if (slave < 0 || ioctl(slave, FIONREAD, &count) != 0)
        return -1;
    return count;
}
