#pragma once

// Between the POSIX TransferTimer and the POSIX SerialPort (and their tests): the descriptor a timed
// transfer waits on beside its port for the started timer that watches flag. It becomes readable when
// the timer fires and stays so. -1 when no started timer watches flag.
int transferWakeDescriptor(const int* flag);
