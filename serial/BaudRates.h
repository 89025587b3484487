#pragma once

#include <algorithm>
#include <array>

// The line speeds our serial layer supports, in baud. Each platform file maps them to its own constants.
inline constexpr std::array<int, 6> supportedBaudRates = {4800, 9600, 19200, 38400, 57600, 115200};

inline bool isSupportedBaudRate(int rate)
{
    return std::find(supportedBaudRates.begin(), supportedBaudRates.end(), rate) != supportedBaudRates.end();
}
