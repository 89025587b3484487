#pragma once

#include <cstdint>

// The receive errors a serial driver counted on a line, one counter per kind. The counters are the
// driver's own running totals: what happened during a run is the difference of two readings
// (lineErrorsBetween). They are 32 bits wide, as the drivers keep them, and wrap.
struct LineErrorCounts
{
    uint32_t frame = 0;         // a byte without its stop bit: a wrong rate, noise on the line
    uint32_t overrun = 0;       // the UART took a byte before the driver had fetched the one before
    uint32_t parity = 0;        // a byte whose parity bit was wrong (only when parity is checked)
    uint32_t brk = 0;           // break conditions: the line held at space longer than a byte
    uint32_t bufferOverrun = 0; // the driver's receive buffer was full and bytes were thrown away
};

// What each counter gained from before to after; a counter that wrapped in between counts on past zero.
inline LineErrorCounts lineErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& after)
{
    LineErrorCounts d;
    d.frame = after.frame - before.frame;
    d.overrun = after.overrun - before.overrun;
    d.parity = after.parity - before.parity;
    d.brk = after.brk - before.brk;
    d.bufferOverrun = after.bufferOverrun - before.bufferOverrun;
    return d;
}

// Whether any counter is above zero.
inline bool anyLineErrors(const LineErrorCounts& c)
{
    return c.frame != 0 || c.overrun != 0 || c.parity != 0 || c.brk != 0 || c.bufferOverrun != 0;
}
