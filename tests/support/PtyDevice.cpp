/*
 * Plays a serial device on the master side of a pseudo-terminal whose other side the port under
 * test opens. The test either sends and receives directly or lets runDevice answer commands on a
 * thread of its own. That thread shares the received text under a mutex and the answer count as an
 * atomic, and a byte in the stop pipe wakes it. It uses the master descriptor, so hangUp and the
 * destructor join it before the terminal goes.
 */
#include "tests/support/PtyDevice.h"

#include "tools/support/PosixIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PtyDevice::PtyDevice()
{
    std::string error;
    terminal.open(std::string(), error);
    int fds[2];
    // Non-blocking, so that the loop in stopDevice that empties the pipe ends when nothing is
    // left. If the pipe fails, both ends stay -1 and startDevice refuses to run.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        stopRead = fds[0];
        stopWrite = fds[1];
    }
}

PtyDevice::~PtyDevice()
{
    stopDevice();
    for (int fd : {stopRead, stopWrite})
        if (fd >= 0)
            ::close(fd);
}

bool PtyDevice::send(const std::string& bytes, int timeoutMs)
{
    return terminal.masterFd() >= 0 &&
           writeAll(terminal.masterFd(), bytes, SteadyClock::now() + std::chrono::milliseconds(timeoutMs));
}

std::string PtyDevice::receive(size_t count, int timeoutMs)
{
    std::string out;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    const int fd = terminal.masterFd();
    while (fd >= 0 && out.size() < count)
    {
        // Never asks for more than is still missing, so later bytes stay for the next call: a
        // count of 5000 asks for 4096 at most, then for the rest.
        const size_t want = std::min(sizeof buf, count - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        else if (!waitReady(fd, POLLIN, deadline))
            break;
    }
    return out;
}

int PtyDevice::pendingInput() const
{
    return terminal.pendingInput();
}

bool PtyDevice::waitPendingInput(int count, int timeoutMs) const
{
    // The line moves bytes to the port's queue on a kernel worker; there is nothing to wait on for
    // "queue holds n bytes", so this looks in short, bounded steps.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const int n = pendingInput();
        if (n == count)
            return true;
        // Too many bytes fail at once instead of waiting for the port to read some; a negative
        // count gives up too.
        if (n > count || n < 0 || SteadyClock::now() >= deadline)
            return false;
        ::usleep(500);
    }
}

bool PtyDevice::lineSettings(termios& out) const
{
    return terminal.deviceFd() >= 0 && ::tcgetattr(terminal.deviceFd(), &out) == 0;
}

int PtyDevice::lineSpeed() const
{
    termios tio;
    if (!lineSettings(tio))
        return 0;
    // The B constants are codes that need not equal the rate, hence the table.
    switch (::cfgetospeed(&tio))
    {
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

void PtyDevice::hangUp()
{
    stopDevice();
    terminal.hangUp();
}

bool PtyDevice::startDevice(const std::string& command, const std::string& answer, int delayMs)
{
    // A thread that returned by itself stays joinable, so stopDevice must come before another
    // start. Without a stop pipe, poll would skip the -1 and the thread could not be woken.
    if (command.empty() || device.joinable() || terminal.masterFd() < 0 || stopRead < 0)
        return false;
    device = std::thread(&PtyDevice::runDevice, this, command, answer, delayMs);
    return true;
}

void PtyDevice::stopDevice()
{
    if (!device.joinable())
        return;
    const char byte = 1;
    // The thread polls this pipe but never reads it, so the byte wakes it both in its main wait
    // and during an answer's delay.
    ssize_t ignored = ::write(stopWrite, &byte, 1);
    (void)ignored;
    device.join();
    // Leave the stop channel empty for a later device.
    char drain[16];
    while (::read(stopRead, drain, sizeof drain) > 0)
    {
    }
}

std::string PtyDevice::deviceReceived() const
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received;
}

void PtyDevice::runDevice(std::string command, std::string answer, int delayMs)
{
    const int masterFd = terminal.masterFd();
    std::string pending;
    char buf[4096];
    for (;;)
    {
        // Waits without a time limit; the stop pipe is what ends an idle device.
        pollfd fds[2] = {{masterFd, POLLIN, 0}, {stopRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the data, so a stop leaves waiting bytes unread.
        if (fds[1].revents != 0)
            return;
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        {
            std::lock_guard<std::mutex> lock(receivedMutex);
            received.append(buf, static_cast<size_t>(n));
        }
        pending.append(buf, static_cast<size_t>(n));
        // pending outlives each read, so a command split over two reads is joined. With command
        // "AB", the input "AAB" loses its first A, then matches and is answered. An empty command
        // would match without end, which is why startDevice refuses it.
        while (!pending.empty())
        {
            if (pending.size() >= command.size() && pending.compare(0, command.size(), command) == 0)
            {
                pending.erase(0, command.size());
                // The delay ends early only when the device is being stopped.
                pollfd stop = {stopRead, POLLIN, 0};
                if (delayMs > 0 && ::poll(&stop, 1, delayMs) > 0)
                    return;
                if (!writeAll(masterFd, answer, SteadyClock::now() + std::chrono::seconds(2)))
                    return;
                // Counted only once the whole answer has been written.
                ++answers;
            }
            else if (pending.size() < command.size() && command.compare(0, pending.size(), pending) == 0)
                break; // the rest of the command is still on its way
            else
                pending.erase(0, 1);
        }
    }
}
