#include "app/SleepPeriod.h"

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#endif

namespace
{
const unsigned periodMs = 1;

#ifdef _WIN32
unsigned beginPeriod(unsigned milliseconds)
{
    return ::timeBeginPeriod(milliseconds);
}

unsigned endPeriod(unsigned milliseconds)
{
    return ::timeEndPeriod(milliseconds);
}
#endif
} // namespace

SleepPeriod::Calls& SleepPeriod::calls()
{
#ifdef _WIN32
    static Calls system = {beginPeriod, endPeriod};
#else
    static Calls system = {nullptr, nullptr};
#endif
    return system;
}

SleepPeriod::SleepPeriod() : granted(calls().begin != nullptr && calls().begin(periodMs) == 0) {}

SleepPeriod::~SleepPeriod()
{
    if (granted && calls().end != nullptr)
        calls().end(periodMs);
}
