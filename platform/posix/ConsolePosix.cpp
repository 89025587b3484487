#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

void ensureStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open gives the lowest free number, which is fd itself while the ones below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

void ignoreClosedPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

ConsoleSetup::ConsoleSetup() {}

ConsoleSetup::~ConsoleSetup() {}

bool isTerminal(std::FILE* out)
{
    return out != nullptr && ::isatty(::fileno(out)) == 1;
}

int terminalColumns(std::FILE* out)
{
    winsize size{};
    if (!isTerminal(out) || ::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
