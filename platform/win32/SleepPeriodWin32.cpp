/*
 * Wraps the multimedia timer's begin and end calls as plain functions, which systemCalls hands
 * over as a pair.
 */
#include "platform/SleepPeriod.h"

#include <windows.h>
#include <timeapi.h>

namespace
{
unsigned beginPeriod(unsigned milliseconds)
{
    return ::timeBeginPeriod(milliseconds);
}

unsigned endPeriod(unsigned milliseconds)
{
    return ::timeEndPeriod(milliseconds);
}
} // namespace

SleepPeriod::Calls SleepPeriod::systemCalls()
{
    return {beginPeriod, endPeriod};
}
