#pragma once

#include <cstdint>

// Slots that came with no request: first, first + 1, ... first + count - 1.
struct MissedSlots
{
    uint64_t first = 0;
    uint64_t count = 0;
};

// A request's place in the schedule.
struct ScheduledRequest
{
    uint64_t slot = 0;   // from 0
    uint64_t dueUs = 0;  // when its slot came
    uint64_t sendUs = 0; // when it goes out: at its slot, or at once when the slot has already come
    // The slot came while the previous answer was still arriving (or being given up): the request waited
    // for the line and goes out late.
    bool late = false;
    // The slots before this one that came with no request: while the previous answer was arriving only
    // the newest slot that came is served, the older ones are missed.
    MissedSlots missed;
};

// Requests at a fixed rate: slot k is due at start + k / hz on the run's monotonic clock, in microseconds
// (each slot computed from the start, so the schedule does not drift). A value type with no clock of its
// own: the caller says what the time is, so it runs on a fake clock as well as on the real one.
class RequestSchedule
{
public:
    // hz above 0 (parseRate's range); the first slot is due at startUs.
    RequestSchedule(double hz, uint64_t startUs);

    double hz() const { return rate; }
    uint64_t startUs() const { return start; }
    // The time between two slots, unrounded.
    double periodUs() const { return 1e6 / rate; }
    // When slot is due, to the microsecond.
    uint64_t dueUs(uint64_t slot) const;

    // The next request, asked for at nowUs once the line is free (the previous answer ended or was given
    // up at lineFreeUs): the next slot at its time when it has not come yet; otherwise the newest slot
    // that has come, at once (nowUs), the older ones missed. Changes nothing: take() does.
    ScheduledRequest next(uint64_t nowUs, uint64_t lineFreeUs) const;
    // The request went out (or is about to): its slot and the missed ones before it are used.
    void take(const ScheduledRequest& request);
    // The run ends at nowUs: the slots that came by then with no request are missed (none when the next
    // slot had not come). They are used.
    MissedSlots closeAt(uint64_t nowUs);

    // The line is still busy at nowUs: of the slots that came meanwhile only the newest can still be
    // served once it is free, so the ones before it are missed now (none when the next slot has not come).
    // They are used.
    MissedSlots passedBy(uint64_t nowUs);

    // The slots used so far (sent or missed): the next request's slot is at least this.
    uint64_t slotsUsed() const { return nextSlot; }

private:
    // The newest slot due at or before t (t not before the first slot).
    uint64_t newestDueBy(uint64_t t) const;

    double rate;
    uint64_t start;
    uint64_t nextSlot = 0;
};
