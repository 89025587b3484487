#include "platform/StopSignal.h"

#include <cstddef>

namespace
{
volatile std::sig_atomic_t stopSignal = 0;
void (*volatile secondSignalAction)() = nullptr;

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const std::size_t signalCount = sizeof stopSignals / sizeof stopSignals[0];
struct sigaction previous[signalCount];
bool installed[signalCount];
// catchDuringRun calls not yet released: the run and the writing of its outputs each hold one.
int holders = 0;

// The first stop signal sets the flag. A second one, of any kind, ends the program at once: the serial
// ports get their settings back and lose exclusive mode first, then the signal takes its default action.
// Only async-signal-safe calls: nothing here logs, allocates or takes a lock.
void onStopSignal(int number)
{
    if (stopSignal == 0)
    {
        stopSignal = number;
        return;
    }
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
    for (const int number : stopSignals)
        sigaddset(&action.sa_mask, number);
    for (std::size_t i = 0; i < signalCount; ++i)
    {
        sigaction(stopSignals[i], nullptr, &previous[i]);
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            sigaction(stopSignals[i], &action, nullptr);
    }
}

void StopSignal::release()
{
    if (holders == 0 || --holders > 0)
        return;
    for (std::size_t i = 0; i < signalCount; ++i)
        sigaction(stopSignals[i], &previous[i], nullptr);
}

const volatile std::sig_atomic_t& StopSignal::flag()
{
    return stopSignal;
}

void StopSignal::onSecondSignal(void (*action)())
{
    secondSignalAction = action;
}
