#pragma once

#include <string>

// Internal to the POSIX sources of platform/.
// FIFOs opened for writing when their output was checked, kept open until the output is written: the
// reader that was there then stays with it, where a FIFO opened and closed again would tell it that the
// output has ended before it began.

// Keeps fd, open for writing on the FIFO at path (through links), until takeHeldFifo.
void holdFifo(const std::string& path, int fd);

// The descriptor held for the FIFO at path, now the caller's to close; -1 when none is held.
int takeHeldFifo(const std::string& path);
