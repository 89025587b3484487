#include "platform/StopSignal.h"

#include <cstddef>

namespace
{
volatile std::sig_atomic_t stopSignal = 0;

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const std::size_t signalCount = sizeof stopSignals / sizeof stopSignals[0];
struct sigaction previous[signalCount];
bool installed[signalCount];
bool caught = false;

// Sets the flag, and gives every stop signal caught here its default action back, so that a second one of
// any kind ends the program at once. Nothing here logs, allocates or takes a lock; sigaction is safe in
// a handler.
void onStopSignal(int number)
{
    stopSignal = number;
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < signalCount; ++i)
        if (installed[i])
            sigaction(stopSignals[i], &byDefault, nullptr);
}
} // namespace

void StopSignal::catchDuringRun()
{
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
    caught = true;
}

void StopSignal::release()
{
    if (!caught)
        return;
    for (std::size_t i = 0; i < signalCount; ++i)
        sigaction(stopSignals[i], &previous[i], nullptr);
    caught = false;
}

const volatile std::sig_atomic_t& StopSignal::flag()
{
    return stopSignal;
}
