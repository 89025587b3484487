#pragma once

#include <chrono>
#include <cstdint>

// The run's one clock: monotonic, so a step of the wall clock during a run cannot bend its times.
using RunClock = std::chrono::steady_clock;

inline double secondsBetween(RunClock::time_point from, RunClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

inline uint64_t microsecondsOf(RunClock::duration d)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}
