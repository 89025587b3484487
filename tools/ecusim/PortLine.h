#pragma once

#include "tools/ecusim/SimulatorLine.h"

#include <string>
#include <termios.h>

// A serial device that exists already (an adapter, a UART, a USB gadget's port), served raw: 8N1, no
// flow control, no modem-line control, at the given speed. What the tool has read cannot be known on
// a real line; what is known is what still waits in our own output queue. Closing gives the device
// back the settings it had.
class PortLine : public SimulatorLine
{
public:
    PortLine() = default;
    ~PortLine() override;
    PortLine(const PortLine&) = delete;
    PortLine& operator=(const PortLine&) = delete;

    // baud 0 keeps the device's speed. False, with a message, when the path is no serial device that
    // opens, or the speed is not one the terminal interface names.
    bool open(const std::string& path, unsigned baud, std::string& error);

    int masterFd() const override { return fd; }
    // Bytes still in our output queue, not yet on the wire.
    int pendingInput() const override;
    // Once our output queue is empty, the bytes are on the line.
    bool holdsWritten(int count) const override;
    void close() override;

private:
    int fd = -1;
    termios saved{};
};
