#include "app/run/EmptyReadWait.h"

#include "app/run/PortAccess.h"
#include "comm/SerialPortHandler.h"

#include <wx/thread.h>

EmptyReadWait::EmptyReadWait(const RunSettings& settings, CommunicationBase& port)
{
    if (settings.reader != RunReader::Prompt)
        return;
    wait = settings.waitForInput;
    if (SerialPortHandler* serial = serialHandlerOf(port); !wait && serial != nullptr)
        wait = [serial](unsigned int ms, unsigned int bytes) { return serial->waitForInput(ms, bytes); };
}

bool EmptyReadWait::silence(uint32_t missing)
{
    if (onEmptyRead)
        onEmptyRead();
    if (!wait || promised)
    {
        promised = false;
        wxThread::Sleep(1);
        return true;
    }
    const int ready = wait(1, missing);
    if (ready > 0)
    {
        promised = true;
        return false;
    }
    // A wait that failed has not waited: the sleep keeps an empty read about 1 ms long.
    if (ready < 0)
        wxThread::Sleep(1);
    return true;
}
