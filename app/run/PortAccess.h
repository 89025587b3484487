#pragma once

#include "serial/LineErrors.h"

#include <string>

class CommunicationBase;
class SerialPortHandler;

// What only a serial port can tell the run (its last failure, the driver's error counters): a port that
// is no serial port (a test's stand-in) tells nothing, and the run goes on without.

// The serial layer behind the port: null for any other CommunicationBase.
SerialPortHandler* serialHandlerOf(CommunicationBase& port);

// The system's text for the port's last failure, or what the run saw where the port cannot tell.
std::string failureText(CommunicationBase& port);

// Whether the port's last error is one of a device that went away (unplugged, hung up, node gone).
bool errorShowsPortGone(CommunicationBase& port);

// The driver's error counters of the port, when it is a serial port whose driver keeps them.
bool readLineErrors(CommunicationBase& port, LineErrorCounts& counts);
