/*
 * No path counts as a device by name here: every answer is false or empty.
 */
#include "platform/DeviceName.h"

bool isDeviceName(const std::string&)
{
    return false;
}

bool isNullDevice(const std::string&)
{
    return false;
}

std::string comPortName(const std::string&)
{
    return std::string();
}
