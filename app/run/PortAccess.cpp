/*
 * Answers questions that need the serial layer through one downcast, with a plain fallback for a
 * port of another kind.
 */
#include "app/run/PortAccess.h"

#include "comm/SerialPortHandler.h"

SerialPortHandler* serialHandlerOf(CommunicationBase& port)
{
    return dynamic_cast<SerialPortHandler*>(&port);
}

std::string failureText(CommunicationBase& port)
{
    const SerialPortHandler* serial = serialHandlerOf(port);
    if (serial == nullptr || serial->lastError().systemText.empty())
        return "the port reports only errors";
    return serial->lastError().systemText;
}

bool errorShowsPortGone(CommunicationBase& port)
{
    const SerialPortHandler* serial = serialHandlerOf(port);
    return serial != nullptr && (serial->lastError().kind == PortFailure::DeviceGone ||
                                 serial->lastError().kind == PortFailure::NoDevice);
}

// False for a port that is not serial or a driver call that returns nonzero; the caller must then
// leave counts unused.
bool readLineErrors(CommunicationBase& port, LineErrorCounts& counts)
{
    SerialPortHandler* serial = serialHandlerOf(port);
    return serial != nullptr && serial->lineErrors(counts) == 0;
}
