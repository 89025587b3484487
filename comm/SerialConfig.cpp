/*
 * Keeps the port name as text and as a heap byte copy; setPortName replaces both, so the getters
 * agree.
 */
#include "comm/SerialConfig.h"
#include "comm/UnicodeHelper.h"

#include <cstdlib>

SerialConfig::SerialConfig() : portNameBytes(nullptr), baudRate(0) {}

SerialConfig::~SerialConfig()
{
    free(portNameBytes);
}

wxString SerialConfig::getPortName() const
{
    return portName;
}

const char* SerialConfig::getPortNameBytes() const
{
    return portNameBytes;
}

void SerialConfig::setPortName(const wxString& name)
{
    portName = name;
    // Pointers from earlier getPortNameBytes calls dangle from here on; before the first name this
    // is null, which free ignores.
    free(portNameBytes);
    portNameBytes = UnicodeHelper::toByteString(name);
}

int SerialConfig::getBaudRate() const
{
    return baudRate;
}

void SerialConfig::setBaudRate(int rate)
{
    baudRate = rate;
}
