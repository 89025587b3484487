#pragma once

// The one system call behind SerialPort::lineErrors on Linux, replaceable so that a test can give the
// counters a real driver would (pseudo-terminals keep none) without a device behind them.
struct serial_icounter_struct;

// Reads the line's error counters of the open terminal fd (ioctl TIOCGICOUNT): 0, or -1 with errno set.
using LineCounterCall = int (*)(int fd, serial_icounter_struct* counts);

// Makes every port use call from now on (null: the system's own again); gives the call used before.
LineCounterCall replaceLineCounterCall(LineCounterCall call);
