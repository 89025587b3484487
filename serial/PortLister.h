#pragma once

#include "serial/PortInfo.h"

#include <string>
#include <vector>

// Finds the serial ports of the machine and describes the adapter behind a port. On Linux it reads
// sysfs; both roots are parameters so that a test can lay out a tree of its own. On Windows it lists
// the COM names of the registry's SERIALCOMM key and finds the device that claims each one in the
// registry's device tree (Enum); the roots mean nothing there. It only reads the system's description
// of the devices: it never opens a port. Nothing here fails: what cannot be found or read is left empty.
class PortLister
{
public:
    explicit PortLister(std::string sysRoot = "/sys", std::string devRoot = "/dev");

    // The serial ports present, sorted by device path in natural order (ttyUSB2 before ttyUSB10).
    // Terminals with no device behind them (pseudo-terminals, the console, virtual consoles) are no
    // ports; nor are built-in UART slots where the serial core found no UART.
    std::vector<PortInfo> list() const;

    // The port behind the path given (a device, or any symlink to one, e.g. a /dev/serial/by-id name),
    // matched by device number. False, with info left empty, when the path is no character device or
    // no listed port has its number ("not a known port", e.g. a pseudo-terminal). On Windows the path is
    // a COM name ("COM5", "\\.\COM5"), matched by name in any case; false when SERIALCOMM has no such port.
    bool describe(const std::string& path, PortInfo& info) const;

    // How to set the port's latency timer to 1 ms, the system's way, for the warning that
    // needsLatencyWarning calls for: on Linux the command that writes the timer's file, on Windows the
    // way through Device Manager.
    static std::string latencyTimerFix(const PortInfo& port);

    // For a port name that does not open: the ports present (their device names, joined) and where the
    // system shows them, e.g. "serial ports present: /dev/ttyUSB0; serialtest --list shows the adapter
    // behind each"; for no port, what to do instead.
    static std::string portsPresentHint(const std::vector<PortInfo>& present);

private:
    std::string sysRoot;
    std::string devRoot;
};
