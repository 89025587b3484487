// The Windows wake of a TransferTimer: its deadline. A transfer it bounds waits in the system with the
// time left as the transfer's own time-out, so it ends when the timer fires without being woken.
#include "serial/TransferTimer.h"
#include "serial/win32/TransferDeadline.h"

#include <map>
#include <mutex>

namespace
{
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

// Which deadline belongs to which flag, and the wake that registered it.
struct Entry
{
    std::chrono::steady_clock::time_point deadline;
    const void* owner;
};

std::map<const int*, Entry>& registry()
{
    static std::map<const int*, Entry> r;
    return r;
}
} // namespace

struct TransferTimer::Wake
{
    const int* flag;
};

void TransferTimer::makeWake()
{
    wake.reset(new Wake{flag});
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[flag] = Entry{deadline, wake.get()};
}

void TransferTimer::wakeTransfer() {}

void TransferTimer::WakeRelease::operator()(Wake* wake) const
{
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(wake->flag);
        if (it != registry().end() && it->second.owner == wake)
            registry().erase(it);
    }
    delete wake;
}

bool transferDeadline(const int* flag, std::chrono::steady_clock::time_point& deadline)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(flag);
    if (it == registry().end())
        return false;
    deadline = it->second.deadline;
    return true;
}
