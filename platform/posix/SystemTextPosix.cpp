/*
 * Turns an errno value into the C library's message.
 */
#include "platform/SystemText.h"

#include <cstring>

std::string systemErrorText(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
}
