#pragma once

#include <chrono>

// Between the Windows TransferTimer and the Windows SerialPort: when the started timer that watches
// flag fires. A timed transfer waits in the system with the time left until then as its own time-out
// (the time-outs of a non-overlapped transfer; see SerialPortWin32.cpp). False when no started timer
// watches flag.
bool transferDeadline(const int* flag, std::chrono::steady_clock::time_point& deadline);
