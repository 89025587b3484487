#pragma once

#include "serial/SerialPort.h"
#include "serial/posix/LineKeeper.h"

#include <termios.h>

// The open line as the POSIX sources of SerialPort keep it.
struct SerialPort::Line
{
    int fd;
    // The terminal's settings from before open.
    termios saved;
    // The line speed in baud.
    int rate = 19200;
    // Gives the line back should this process be killed before it closes the port.
    LineKeeper keeper;
};
