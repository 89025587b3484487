/*
 * Turns the run's requests, answers and missed slots into counts and histograms, kept twice: for
 * the current interval and for the whole run. A slot gets its staleness as soon as it is reported,
 * but its latency only when a whole answer or the run's end settles it; until then it waits
 * between pendingFrom and slotsSeen. The calls must therefore come in the order of the run, with
 * slots in rising order. After finish the recording calls change nothing.
 */
#include "app/schedule/ScheduleFigures.h"

#include <algorithm>

namespace
{
double ms(double us)
{
    return us / 1000.0;
}

// Gives 0 instead of wrapping when a is the earlier time, as when a reported slot is due after the
// answer's end.
uint64_t distance(uint64_t a, uint64_t b)
{
    return a > b ? a - b : 0;
}
} // namespace

ScheduleFigures::ScheduleFigures(const RequestSchedule& schedule) : schedule(schedule) {}

void ScheduleFigures::addSlots(LatencyHistogram Figures::*into, uint64_t first, uint64_t count,
                               uint64_t referenceUs, bool latency)
{
    const double period = schedule.periodUs();
    const auto value = [&](uint64_t slot)
    {
        const uint64_t due = schedule.dueUs(slot);
        return latency ? distance(referenceUs, due) : distance(due, referenceUs);
    };
    // After a long outage there may be very many slots: neighbours whose values fall within half a
    // bucket's width (1/2048 of the value) go in together at the middle one's value, so the work stays
    // bounded by the histogram's buckets, not the slots, and the figures keep their precision.
    for (uint64_t slot = first, left = count; left != 0;)
    {
        const uint64_t v = value(slot);
        const double width = v < 2048 ? 1.0 : static_cast<double>(v) / 2048;
        // At 10000 slots per second (period 100) a value of 2048000 us has a width of 1000, so 10
        // slots go in together. At 20 per second the quotient is 0, and the next line raises it to
        // 1 so that the loop moves on.
        uint64_t n = static_cast<uint64_t>(width / period);
        n = std::max<uint64_t>(1, std::min(n, left));
        const uint64_t middle = value(slot + n / 2);
        (intervalFigures.*into).add(middle, n);
        (runFigures.*into).add(middle, n);
        slot += n;
        left -= n;
    }
}

void ScheduleFigures::slotsCame(uint64_t first, uint64_t count)
{
    if (count == 0)
        return;
    // The slots that came before the newest whole answer ended see the one before it; the rest see it.
    uint64_t low = first, high = first + count; // the first slot due at or after the newest whole answer
    // A binary search works because due times rise with the slot number. A slot due exactly when
    // the answer ended counts as seeing it, with staleness 0. With no whole answer yet, all slots
    // go to the earlier group, measured from the schedule's start.
    if (anyWhole)
        while (low < high)
        {
            const uint64_t mid = low + (high - low) / 2;
            if (schedule.dueUs(mid) < newestWholeUs)
                low = mid + 1;
            else
                high = mid;
        }
    else
        low = first + count;
    const uint64_t before = low - first;
    const uint64_t earlier = anyEarlierWhole ? earlierWholeUs : schedule.startUs();
    addSlots(&Figures::staleness, first, before, earlier, false);
    addSlots(&Figures::staleness, low, count - before, newestWholeUs, false);
}

void ScheduleFigures::missedSlots(const MissedSlots& missed)
{
    if (missed.count == 0)
        return;
    slotsCame(missed.first, missed.count);
    intervalFigures.missed += missed.count;
    runFigures.missed += missed.count;
    slotsSeen = std::max(slotsSeen, missed.first + missed.count);
}

void ScheduleFigures::requestSent(const ScheduledRequest& request)
{
    if (finished)
        return;
    // The missed slots precede the request's own slot, so they are entered first and slotsSeen
    // grows without a gap.
    missedSlots(request.missed);
    slotsCame(request.slot, 1);
    slotsSeen = std::max(slotsSeen, request.slot + 1);
    outstanding = true;
}

// Suppose at 20 Hz from 0 the request of slot 4 is dropped, 5 and 6 are missed and 7 is answered
// at 360 ms: slots 4 to 7 get 160, 110, 60 and 10 ms. Moving pendingFrom up afterwards keeps a
// slot from being timed twice.
void ScheduleFigures::resolvePending(uint64_t endUs)
{
    if (slotsSeen > pendingFrom)
        addSlots(&Figures::latency, pendingFrom, slotsSeen - pendingFrom, endUs, true);
    pendingFrom = slotsSeen;
}

void ScheduleFigures::answerEnded(uint64_t endUs, bool whole, uint64_t serviceUs)
{
    if (finished || !outstanding)
        return;
    outstanding = false;
    ++intervalFigures.requests;
    ++runFigures.requests;
    // A dropped answer counts as a request but leaves its slot pending, so that the next whole
    // answer gives the slot its latency.
    if (!whole)
        return;
    intervalFigures.service.add(serviceUs);
    runFigures.service.add(serviceUs);
    resolvePending(endUs);
    // The old newest answer must be saved before it is overwritten: slotsCame still needs it for
    // slots that were due before this answer ended but are reported later.
    anyEarlierWhole = anyWhole;
    earlierWholeUs = newestWholeUs;
    anyWhole = true;
    newestWholeUs = endUs;
}

void ScheduleFigures::finish(uint64_t nowUs, const MissedSlots& missedAtEnd)
{
    if (finished)
        return;
    if (outstanding)
    {
        outstanding = false;
        ++intervalFigures.requests;
        ++runFigures.requests;
    }
    // The last missed slots must join the pending ones before these are settled, or they would get
    // no latency.
    missedSlots(missedAtEnd);
    resolvePending(nowUs);
    finished = true;
}

ScheduleSummary ScheduleFigures::summaryOf(const Figures& f) const
{
    ScheduleSummary s;
    s.hz = schedule.hz();
    s.requests = f.requests;
    s.missed = f.missed;
    // A request is counted when its answer ends, not when it is sent, so an interval that ends in
    // between has the slot's staleness but not yet the slot itself.
    s.slots = f.requests + f.missed;
    s.serviceCount = f.service.count();
    s.serviceMedianMs = ms(f.service.medianUs());
    s.serviceP99Ms = ms(static_cast<double>(f.service.percentileUs(99)));
    s.serviceMaxMs = ms(static_cast<double>(f.service.maxUs()));
    s.latencyCount = f.latency.count();
    s.latencyMedianMs = ms(f.latency.medianUs());
    s.latencyP99Ms = ms(static_cast<double>(f.latency.percentileUs(99)));
    s.latencyMaxMs = ms(static_cast<double>(f.latency.maxUs()));
    s.stalenessCount = f.staleness.count();
    s.stalenessP99Ms = ms(static_cast<double>(f.staleness.percentileUs(99)));
    s.stalenessMaxMs = ms(static_cast<double>(f.staleness.maxUs()));
    return s;
}

ScheduleSummary ScheduleFigures::interval() const
{
    return summaryOf(intervalFigures);
}

ScheduleSummary ScheduleFigures::endInterval()
{
    const ScheduleSummary ended = summaryOf(intervalFigures);
    // Only the interval's values are cleared. Pending slots and the answer times carry over, so a
    // slot's latency falls into the interval in which its answer ends.
    intervalFigures.requests = 0;
    intervalFigures.missed = 0;
    intervalFigures.service.clear();
    intervalFigures.latency.clear();
    intervalFigures.staleness.clear();
    return ended;
}

ScheduleSummary ScheduleFigures::run() const
{
    return summaryOf(runFigures);
}
