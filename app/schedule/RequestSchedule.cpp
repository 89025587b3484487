/*
 * Places requests on a grid of slots counted from a start time. next only proposes a slot; take,
 * closeAt and passedBy move nextSlot on, so a proposal that is not taken comes up again.
 */
#include "app/schedule/RequestSchedule.h"

#include <algorithm>
#include <cmath>

RequestSchedule::RequestSchedule(double hz, uint64_t startUs) : rate(hz > 0 ? hz : 1.0), start(startUs) {}

uint64_t RequestSchedule::dueUs(uint64_t slot) const
{
    return start + static_cast<uint64_t>(std::llround(static_cast<double>(slot) * 1e6 / rate));
}

uint64_t RequestSchedule::newestDueBy(uint64_t t) const
{
    // A first guess from the rate, then set right against dueUs' own rounding.
    uint64_t slot = static_cast<uint64_t>(std::floor(static_cast<double>(t - start) * rate / 1e6));
    while (slot > 0 && dueUs(slot) > t)
        --slot;
    // At 3 Hz from 0, t = 333333 gives 0.999999 and a guess of slot 0, but dueUs(1) rounds to
    // 333333, so this loop moves on to slot 1.
    while (dueUs(slot + 1) <= t)
        ++slot;
    return slot;
}

ScheduledRequest RequestSchedule::next(uint64_t nowUs, uint64_t lineFreeUs) const
{
    ScheduledRequest request;
    const uint64_t now = std::max(nowUs, lineFreeUs);
    request.missed.first = nextSlot;
    // The test against start comes first because newestDueBy subtracts start unsigned, which would
    // wrap for an earlier time.
    if (now < start || dueUs(nextSlot) > now)
    {
        request.slot = nextSlot;
        request.dueUs = dueUs(nextSlot);
        request.sendUs = request.dueUs;
        return request;
    }
    request.slot = newestDueBy(now);
    request.dueUs = dueUs(request.slot);
    request.sendUs = now;
    request.late = request.dueUs < lineFreeUs;
    request.missed.count = request.slot - nextSlot;
    return request;
}

void RequestSchedule::take(const ScheduledRequest& request)
{
    nextSlot = std::max(nextSlot, request.slot + 1);
}

MissedSlots RequestSchedule::closeAt(uint64_t nowUs)
{
    MissedSlots missed;
    missed.first = nextSlot;
    if (nowUs < start || dueUs(nextSlot) > nowUs)
        return missed;
    const uint64_t last = newestDueBy(nowUs);
    // Includes the newest slot: with nextSlot 3 and slot 6 the newest due, this counts 4 and goes
    // on at 7, where passedBy counts 3 and stays at 6.
    missed.count = last + 1 - nextSlot;
    nextSlot = last + 1;
    return missed;
}

MissedSlots RequestSchedule::passedBy(uint64_t nowUs)
{
    MissedSlots missed;
    missed.first = nextSlot;
    if (nowUs < start || dueUs(nextSlot) > nowUs)
        return missed;
    const uint64_t newest = newestDueBy(nowUs);
    missed.count = newest - nextSlot;
    nextSlot = newest;
    return missed;
}
