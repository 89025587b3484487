#include "platform/StopSignal.h"

#include "platform/posix/StopSignalNumbers.h"

#include <cstddef>
#include <ctime>

namespace
{
volatile std::sig_atomic_t stopSignal = 0;
void (*volatile secondSignalAction)() = nullptr;
// When the first stop signal came; only the handler reads and writes it (the stop signals wait while it
// runs).
timespec firstSignalAt = {};

const std::size_t signalCount = sizeof stopSignalNumbers / sizeof stopSignalNumbers[0];
struct sigaction previous[signalCount];
bool installed[signalCount];
// catchDuringRun calls not yet released: the run and the writing of its outputs each hold one.
int holders = 0;

long long millisecondsBetween(const timespec& from, const timespec& to)
{
    return (to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// The first stop signal sets the flag. A second one, of any kind, ends the program at once: the serial
// ports get their settings back and lose exclusive mode first, then the signal takes its default action.
// Only async-signal-safe calls (clock_gettime is one): nothing here logs, allocates or takes a lock.
void onStopSignal(int number)
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (stopSignal == 0)
    {
        stopSignal = number;
        firstSignalAt = now;
        return;
    }
    // One event can send the same signal twice (script(1), killed, sends SIGTERM twice 0.7 ms apart): a
    // repeat that soon is that event, not a second request. A person's second Ctrl-C comes far later.
    if (number == stopSignal && millisecondsBetween(firstSignalAt, now) < StopSignal::repeatWindowMs)
        return;
    if (secondSignalAction != nullptr)
        secondSignalAction();
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(number, &byDefault, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(number);
}
} // namespace

void StopSignal::catchDuringRun()
{
    if (holders++ > 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The other stop signals wait while the handler runs. No SA_RESTART: a signal cuts short the sleep
    // it interrupts.
    for (const int number : stopSignalNumbers)
        sigaddset(&action.sa_mask, number);
    for (std::size_t i = 0; i < signalCount; ++i)
    {
        sigaction(stopSignalNumbers[i], nullptr, &previous[i]);
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            sigaction(stopSignalNumbers[i], &action, nullptr);
    }
}

void StopSignal::release()
{
    if (holders == 0 || --holders > 0)
        return;
    for (std::size_t i = 0; i < signalCount; ++i)
        sigaction(stopSignalNumbers[i], &previous[i], nullptr);
}

const volatile std::sig_atomic_t& StopSignal::flag()
{
    return stopSignal;
}

void StopSignal::onSecondSignal(void (*action)())
{
    secondSignalAction = action;
}
