#pragma once

#include "tools/ecusim/SimulatorOptions.h"

#include <chrono>
#include <cstddef>
#include <deque>

// What an adapter between the line and the tool does with the bytes that come off the line: it holds
// them and passes them on in bursts, by its chip's rule. It counts bytes and keeps no data: the caller
// keeps the bytes in order and passes on as many as each release says. Times are when bytes come off
// the line (the end of their wire time), so a simulator that wakes late still releases by the rule.
class AdapterModel
{
public:
    using Clock = std::chrono::steady_clock;

    // kind None passes every byte on as it arrives. value: the latency timer in ms (Ftdi), the
    // trigger level (Uart). byteTime: one character's wire time on the line.
    AdapterModel(AdapterKind kind, unsigned value, Clock::duration byteTime);

    // count bytes came off the line at `at` (not before the last arrival).
    void arrive(Clock::time_point at, std::size_t count);
    // The adapter's own time goes on to now: releases that fall due by then.
    void advance(Clock::time_point now);
    // The next release's count, in order; 0 when none is due.
    std::size_t takeRelease();
    // When the adapter releases next if no byte comes; Clock::time_point::max() when it holds none.
    Clock::time_point nextRelease() const;
    // Bytes held, not yet released.
    std::size_t held() const { return heldCount; }
    // Forgets everything held (the device went away).
    void clear();

private:
    void release(std::size_t count);

    const AdapterKind kind;
    const Clock::duration latency; // Ftdi: the latency timer
    const std::size_t packet;      // bytes that go at once: a full packet, the trigger level
    const Clock::duration silence; // Ch340, Uart: the silence after which the rest goes
    std::size_t heldCount = 0;
    Clock::time_point lastArrival;
    Clock::time_point lastTransfer; // Ftdi: the timer counts from here
    Clock::time_point frameEnd;     // UsbFrame: the end of the frame the held bytes came in
    std::deque<std::size_t> releases;
};
