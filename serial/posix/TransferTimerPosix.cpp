#include "serial/TransferTimer.h"

#include <map>
#include <system_error>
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

void registerWake(const int* flag, int fd)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[flag] = fd;
}

void unregisterWake(const int* flag, int fd)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(flag);
    if (it != registry().end() && it->second == fd)
        registry().erase(it);
}

} // namespace

TransferTimer::TransferTimer(unsigned int milliseconds, int* flag, Callback callback)
    : milliseconds(milliseconds), flag(flag), callback(callback), wakeRead(-1), wakeWrite(-1), started(false),
      stopping(false)
{
}

TransferTimer::~TransferTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stopSignal.notify_all();
    if (worker.joinable())
        worker.join();
    if (wakeRead >= 0)
    {
        unregisterWake(flag, wakeRead);
        ::close(wakeRead);
    }
    if (wakeWrite >= 0)
        ::close(wakeWrite);
}

int TransferTimer::start()
{
    if (started || flag == nullptr)
        return -1;
    started = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = fds[0];
        wakeWrite = fds[1];
        registerWake(flag, wakeRead);
    }
    try
    {
        worker = std::thread(&TransferTimer::run, this);
    }
    catch (const std::system_error&)
    {
        // No thread: let the time count as passed, so the transfer ends instead of waiting for ever.
        fire();
    }
    return 0;
}

bool TransferTimer::isSet(const int* flag)
{
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

int TransferTimer::wakeHandle(const int* flag)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(flag);
    return it == registry().end() ? -1 : it->second;
}

void TransferTimer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (stopSignal.wait_until(lock, deadline, [this] { return stopping; }))
        return;
    lock.unlock();
    fire();
}

void TransferTimer::fire()
{
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
    if (wakeWrite >= 0)
    {
        // One byte left unread keeps the descriptor readable: every later wait ends at once too.
        const char byte = 1;
        ssize_t ignored = ::write(wakeWrite, &byte, 1);
        (void)ignored;
    }
    if (callback != nullptr)
        callback(flag);
}
