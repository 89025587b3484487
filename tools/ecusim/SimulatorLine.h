#pragma once

#include "tools/support/PseudoTerminal.h"

// The line the simulated control unit serves: the master side of its own pseudo-terminal, or a serial
// device that exists already (--port). The names are those of the pseudo-terminal, the usual case.
class SimulatorLine
{
public:
    virtual ~SimulatorLine() = default;
    // The non-blocking descriptor that requests are read from and answers written to; -1 when closed.
    virtual int masterFd() const = 0;
    // Bytes written that cannot have reached the tool yet; -1 when that cannot be asked.
    virtual int pendingInput() const = 0;
    // True when count bytes written at once are where the tool finds them (or could be).
    virtual bool holdsWritten(int count) const = 0;
    // Hangs up: the line goes away for the tool (a pseudo-terminal's device disappears).
    virtual void close() = 0;
};

// The simulator's own pseudo-terminal. Written bytes wait in the device's input until the tool reads them.
class PseudoTerminalLine : public SimulatorLine
{
public:
    explicit PseudoTerminalLine(PseudoTerminal& terminal) : terminal(terminal) {}
    int masterFd() const override { return terminal.masterFd(); }
    int pendingInput() const override { return terminal.pendingInput(); }
    bool holdsWritten(int count) const override { return terminal.pendingInput() >= count; }
    void close() override { terminal.close(); }

private:
    PseudoTerminal& terminal;
};
