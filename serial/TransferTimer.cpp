#include "serial/TransferTimer.h"

#include <system_error>

// The timer itself is the same everywhere; how it wakes a waiting transfer is the platform's (makeWake,
// wakeTransfer and the Wake they keep, in the platform's TransferTimer file).

TransferTimer::TransferTimer(unsigned int milliseconds, int* flag, Callback callback)
    : milliseconds(milliseconds), flag(flag), callback(callback), started(false), stopping(false)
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
    // The wake goes with the members, after the thread that used it has ended.
}

int TransferTimer::start()
{
    if (started || flag == nullptr)
        return -1;
    started = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    makeWake();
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
    wakeTransfer();
    if (callback != nullptr)
        callback(flag);
}
