#pragma once

#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

inline const char* kindName(PortFailure kind)
{
    switch (kind)
    {
    case PortFailure::None:
        return "None";
    case PortFailure::NoDevice:
        return "NoDevice";
    case PortFailure::NoPermission:
        return "NoPermission";
    case PortFailure::InUse:
        return "InUse";
    case PortFailure::LeftExclusive:
        return "LeftExclusive";
    case PortFailure::NotATerminal:
        return "NotATerminal";
    case PortFailure::DeviceGone:
        return "DeviceGone";
    case PortFailure::NotOpen:
        return "NotOpen";
    case PortFailure::Other:
        return "Other";
    }
    return "?";
}

// Lets failed checks show kinds by name.
inline void PrintTo(PortFailure kind, std::ostream* os)
{
    *os << kindName(kind);
}

// A result and the reason that goes with it in one line, as a test compares it (or a child process hands
// it back): "-1 NoPermission 13 Permission denied".
inline std::string outcomeLine(int result, const PortError& e)
{
    return std::to_string(result) + " " + kindName(e.kind) + " " + std::to_string(e.systemCode) + " " +
           e.systemText;
}

// The reason a port should give: the kind, the system's code and the system's own text for that code
// (no text for no failure).
inline PortError reason(PortFailure kind, int code)
{
    return PortError{kind, code,
                     kind == PortFailure::None ? std::string() : std::string(std::strerror(code))};
}

// The whole reason, checked at once so that a failure shows all three parts.
inline ::testing::AssertionResult reportsFailure(const PortError& e, PortFailure kind, int code)
{
    const PortError want = reason(kind, code);
    if (e.kind == want.kind && e.systemCode == want.systemCode && e.systemText == want.systemText)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got \"" << outcomeLine(-1, e).substr(3) << "\", expected \""
                                         << outcomeLine(-1, want).substr(3) << "\"";
}
