// The POSIX keeper of an open line: a child that gives the line back when its parent dies unannounced.
#include "serial/posix/LineKeeper.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Every descriptor but keep[0] and keep[1] closed, so the keeper holds no other file, pipe or port open
// (a reader of this program's output must see it end with the program). Only system calls: the keeper
// is a fork of a process that may have threads.
void closeAllBut(const int (&keep)[2], long openMax)
{
    const int low = keep[0] < keep[1] ? keep[0] : keep[1];
    const int high = keep[0] < keep[1] ? keep[1] : keep[0];
#ifdef __linux__
    const bool closed = (low == 0 || ::close_range(0, low - 1, 0) == 0) &&
                        (high == low + 1 || ::close_range(low + 1, high - 1, 0) == 0) &&
                        ::close_range(high + 1, ~0U, 0) == 0;
    if (closed)
        return;
#endif
    for (long fd = 0; fd < openMax; ++fd)
        if (fd != low && fd != high)
            ::close(static_cast<int>(fd));
}

// The keeper's life: wait for a word or the end of the socket; only the end (the parent is gone with the
// port open) gives the line back.
[[noreturn]] void keep(int fd, int socket, const termios& saved, long openMax)
{
    ::setsid(); // a signal to the program's process group, Ctrl-C or kill -9 -PGID, does not reach it
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGTSTP})
        ::signal(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    closeAllBut({fd, socket}, openMax);
    char word = 'r'; // ready: the copies of the parent's other descriptors are gone
    if (::send(socket, &word, 1, MSG_NOSIGNAL) != 1)
        _exit(0);
    ssize_t got;
    do
        got = ::read(socket, &word, 1);
    while (got < 0 && errno == EINTR);
    if (got == 0)
    {
        ::tcsetattr(fd, TCSANOW, &saved);
        ::ioctl(fd, TIOCNXCL);
    }
    _exit(0);
}

} // namespace

LineKeeper::~LineKeeper()
{
    release();
}

bool LineKeeper::start(int fd, const termios& saved)
{
    if (keeper > 0)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const long openMax = limit > 0 && limit < 65536 ? limit : 65536;
    const pid_t child = ::fork();
    if (child == 0)
        keep(fd, ends[1], saved, openMax);
    ::close(ends[1]);
    if (child < 0)
    {
        ::close(ends[0]);
        return false;
    }
    keeper = child;
    socket = ends[0];
    // Until the keeper has closed its copies, the parent's files are not its own to close: a device's
    // other side, say, that the parent closes to hang the line up would stay open in the keeper.
    pollfd ready{socket, POLLIN, 0};
    char word = 0;
    int polled;
    do
        polled = ::poll(&ready, 1, 5000);
    while (polled < 0 && errno == EINTR);
    if (polled == 1 && ::read(socket, &word, 1) == 1 && word == 'r')
        return true;
    release();
    return false;
}

void LineKeeper::release()
{
    if (keeper <= 0)
        return;
    const char word = 'x';
    ::send(socket, &word, 1, MSG_NOSIGNAL);
    ::close(socket);
    socket = -1;
    for (int tries = 0; tries < 1000; ++tries)
    {
        const pid_t ended = ::waitpid(keeper, nullptr, WNOHANG);
        if (ended != 0 && !(ended < 0 && errno == EINTR))
            break; // reaped, or not ours to reap (SIGCHLD ignored)
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    keeper = -1;
}
