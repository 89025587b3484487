/*
 * Passes the time after a read that found nothing, by a sleep or a wait on the port, and tells the
 * caller whether it was an empty read; silence() hands each one to silent(), which adds up the
 * time.
 */
#include "app/run/EmptyReadWait.h"

#include "app/run/PortAccess.h"
#include "comm/SerialPortHandler.h"

#include <wx/thread.h>

#include <algorithm>

EmptyReadWait::EmptyReadWait(const RunSettings& settings, CommunicationBase& port)
{
    if (settings.reader != RunReader::Prompt)
        return;
    wait = settings.waitForInput;
    // Without a serial handler wait stays empty, and silence() sleeps instead.
    if (SerialPortHandler* serial = serialHandlerOf(port); !wait && serial != nullptr)
        wait = [serial](unsigned int ms, unsigned int bytes) { return serial->waitForInput(ms, bytes); };
}

bool EmptyReadWait::silence(uint32_t missing)
{
    if (onEmptyRead)
        onEmptyRead();
    const RunClock::time_point began = RunClock::now();
    if (!wait || promised)
    {
        promised = false;
        wxThread::Sleep(1);
        return silent(began);
    }
    const int ready = wait(1, missing);
    if (ready > 0)
    {
        // This wait's time is not added to the silence total.
        promised = true;
        return false;
    }
    // A wait that failed has not waited: the sleep keeps an empty read about 1 ms long.
    if (ready < 0)
        wxThread::Sleep(1);
    return silent(began);
}

bool EmptyReadWait::silent(RunClock::time_point began)
{
    const uint64_t us = microsecondsOf(RunClock::now() - began);
    silentTotalUs += us;
    // 0 stands for none yet, so a measured 0 is kept as 1.
    if (shortestSilenceUs == 0 || us < shortestSilenceUs)
        shortestSilenceUs = std::max<uint64_t>(us, 1);
    return true;
}
