// The POSIX side of SerialPort's waits for input: a sleep for the bytes that cannot have come yet, then
// ppoll() for the rest.
#include "serial/SerialPort.h"
#include "serial/posix/SerialPortLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

namespace
{

// The time from now to end for ppoll() and nanosleep(), never negative.
timespec timeUntil(std::chrono::steady_clock::time_point end)
{
    const auto ns = std::max<long long>(
        0,
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now()).count());
    return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

} // namespace

int SerialPort::waitForInput(unsigned int timeoutMs, unsigned int bytes)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    const int handle = line->fd;
    const unsigned int wanted = std::min(std::max(bytes, 1u), 255u);
    // Input at the end of the wait, fewer bytes than wanted included.
    const auto anyWaiting = [handle]
    {
        int waiting = 0;
        return ::ioctl(handle, FIONREAD, &waiting) == 0 && waiting > 0 ? 1 : 0;
    };
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A poll() wakes at the first byte. On a line that brings one byte per byte time the bytes wanted
    // cannot all be there before all but the last of them had their time: the wait sleeps that long (the
    // whole wait, when it is longer) and polls only for the last, so it wakes no more often than a reader
    // that sleeps, and at once when the answer's last byte comes. Bytes that an adapter held back and
    // hands over at once are read at the end of the sleep, as that reader would read them.
    const Clock::time_point wakeUp =
        std::min(deadline, Clock::now() + std::chrono::microseconds(static_cast<long long>(
                                              (wanted - 1) * 10000000.0 / line->rate)));
    for (timespec left = timeUntil(wakeUp); left.tv_sec != 0 || left.tv_nsec != 0; left = timeUntil(wakeUp))
        if (::nanosleep(&left, nullptr) != 0 && errno != EINTR)
            break;
    if (wakeUp >= deadline)
        return anyWaiting();
    // A hang-up or an error on the line counts as input: the read that follows reports it.
    pollfd fds = {handle, POLLIN, 0};
    for (;;)
    {
        const timespec left = timeUntil(deadline);
        const int ready = ::ppoll(&fds, 1, &left, nullptr);
        if (ready > 0)
            return 1;
        if (ready == 0)
            return anyWaiting();
        // A signal cut the wait short: the rest of it, so that a wait that ends empty lasts its time.
        if (errno != EINTR)
            return fail(PortFailure::Other, errno);
    }
}

int SerialPort::waitForBytes(unsigned int count, unsigned int timeoutUs)
{
    if (!line)
        return fail(PortFailure::NotOpen, EBADF);
    using Clock = std::chrono::steady_clock;
    const int handle = line->fd;
    const long long wanted = std::max(count, 1u);
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    const double byteUs = 10000000.0 / line->rate;
    for (;;)
    {
        int waiting = 0;
        if (::ioctl(handle, FIONREAD, &waiting) != 0)
            return fail(PortFailure::Other, errno);
        const Clock::time_point now = Clock::now();
        if (waiting >= wanted || now >= deadline)
            return waiting;
        const long long missing = wanted - waiting;
        // A poll() is ready while any byte waits, so it can only wait for the first: with bytes waiting
        // and one missing, the caller reads them and waits for the last on an empty queue.
        if (missing == 1 && waiting > 0)
            return waiting;
        if (missing > 1)
        {
            // The rest cannot all be there before all but the last of them had their time on the line.
            const Clock::time_point wake = std::min(
                deadline, now + std::chrono::microseconds(static_cast<long long>((missing - 1) * byteUs)));
            const timespec left = timeUntil(wake);
            if (::nanosleep(&left, nullptr) != 0 && errno != EINTR)
                return fail(PortFailure::Other, errno);
            continue;
        }
        pollfd fds = {handle, POLLIN, 0};
        const timespec left = timeUntil(deadline);
        const int ready = ::ppoll(&fds, 1, &left, nullptr);
        if (ready < 0 && errno != EINTR)
            return fail(PortFailure::Other, errno);
        // A hang-up or an error on the line counts as input: the read that follows reports it.
        if (ready > 0 && (fds.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return 1;
    }
}
