#include "platform/SleepPeriod.h"

// POSIX sleeps are as precise as asked already.
SleepPeriod::Calls SleepPeriod::systemCalls()
{
    return {nullptr, nullptr};
}
