// The POSIX wake of a TransferTimer: a pipe that the timer writes one byte into when it fires.
#include "serial/TransferTimer.h"
#include "serial/posix/TransferWake.h"

#include <map>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Which wake-up descriptor belongs to which flag: a transfer is handed only the flag, as the handler's
// call shape has it, and finds the timer's descriptor here.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<const int*, int>& registry()
{
    static std::map<const int*, int> r;
    return r;
}

} // namespace

struct TransferTimer::Wake
{
    const int* flag;
    int readEnd;
    int writeEnd;
};

void TransferTimer::makeWake()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wake.reset(new Wake{flag, fds[0], fds[1]});
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[flag] = fds[0];
}

void TransferTimer::wakeTransfer()
{
    if (!wake)
        return;
    // One byte left unread keeps the descriptor readable: every later wait ends at once too.
    const char byte = 1;
    ssize_t ignored = ::write(wake->writeEnd, &byte, 1);
    (void)ignored;
}

void TransferTimer::WakeRelease::operator()(Wake* wake) const
{
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(wake->flag);
        if (it != registry().end() && it->second == wake->readEnd)
            registry().erase(it);
    }
    ::close(wake->readEnd);
    ::close(wake->writeEnd);
    delete wake;
}

int transferWakeDescriptor(const int* flag)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(flag);
    return it == registry().end() ? -1 : it->second;
}
