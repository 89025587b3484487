// Windows: the console's control events stand for the stop signals. Ctrl-C counts as SIGINT (exit status
// 130, as on POSIX), Ctrl-Break as SIGBREAK, and closing the console window (or logging off, or shutting
// down) as the hang-up it is on POSIX (SIGHUP's number 1, exit status 129).
#include "platform/StopSignal.h"

#include <windows.h>

namespace
{
volatile std::sig_atomic_t stopSignal = 0;
void (*volatile secondSignalAction)() = nullptr;
// When the first event came (the system's tick count in ms); written before the flag, read after it.
volatile ULONGLONG firstEventAt = 0;
bool caught = false;
// catchDuringRun calls not yet released: the run and the writing of its outputs each hold one.
int holders = 0;

// The number of POSIX's hang-up signal, which Windows does not define: the status of a run whose window
// was closed is the same on both.
const int hangUpNumber = 1;

// Runs on a thread that the system makes for the event. The first event sets the flag; for a second one
// the handler says no, and the system's default handler ends the program at once.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    int number = 0;
    switch (event)
    {
    case CTRL_C_EVENT:
        number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        number = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        number = hangUpNumber;
        break;
    default:
        return FALSE;
    }
    const ULONGLONG now = ::GetTickCount64();
    // The same event again that soon is one event told twice (a tool that sends its event twice), not a
    // second request: it is answered as the first one was.
    const bool repeat =
        stopSignal == number && now - firstEventAt < static_cast<ULONGLONG>(StopSignal::repeatWindowMs);
    if (!repeat && stopSignal != 0)
    {
        // The second event ends the program: the serial ports get their settings back first.
        if (secondSignalAction != nullptr)
            secondSignalAction();
        return FALSE;
    }
    if (!repeat)
    {
        firstEventAt = now;
        stopSignal = number;
    }
    if (number != hangUpNumber)
        return TRUE;
    // A closing window ends the program as soon as this returns (and about 5 s after the event at the
    // latest): wait, so the run ends after its answer and writes its reports; the program's own end then
    // ends this thread too.
    ::Sleep(10000);
    return TRUE;
}
} // namespace

void StopSignal::catchDuringRun()
{
    if (holders++ > 0)
        return;
    // A program started with Ctrl-C ignored (a process group of its own) is not told of it: it stays
    // ignored, as on POSIX.
    caught = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void StopSignal::release()
{
    if (holders == 0 || --holders > 0 || !caught)
        return;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    caught = false;
}

const volatile std::sig_atomic_t& StopSignal::flag()
{
    return stopSignal;
}

void StopSignal::onSecondSignal(void (*action)())
{
    secondSignalAction = action;
}
