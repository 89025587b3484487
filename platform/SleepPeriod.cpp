/*
 * Begins a sleep period and ends it again through one shared, replaceable call table.
 */
#include "platform/SleepPeriod.h"

namespace
{
const unsigned periodMs = 1;
} // namespace

SleepPeriod::Calls& SleepPeriod::calls()
{
    static Calls system = systemCalls();
    return system;
}

// A null begin leaves granted false, so nothing is ended.
SleepPeriod::SleepPeriod() : granted(calls().begin != nullptr && calls().begin(periodMs) == 0) {}

SleepPeriod::~SleepPeriod()
{
    if (granted && calls().end != nullptr)
        calls().end(periodMs);
}
