// Requests at a fixed rate: when each goes out and which slots pass with none, the --rate values taken
// and refused, and the line that cannot carry a rate.
#include "app/schedule/RequestSchedule.h"
#include "app/schedule/ScheduleRate.h"

#include <gtest/gtest.h>

#include <string>

// Checks the arithmetic of fixed-rate sending with plain numbers for time, so no clock or port is
// involved. A schedule turns a rate and a start time into numbered slots. next() proposes a
// request for a given moment and take() commits it, while passedBy() and closeAt() use up slots
// that pass with no request. The used-slot count is the state these calls share, so each case
// builds its own schedule. The later tests cover the functions around it, which read a rate, print
// it and compare it with what the baud rate can carry.
TEST(RequestScheduleTest, SlotsComeFromTheStartWithoutDrift)
{
    // Each due time is worked out from the slot number, not by adding a rounded period again and
    // again. At 3 Hz, adding 333333 us 3000 times would reach 999999000 us, 1000 us short of the
    // 1000000000 us expected after the start.
    struct
    {
        double hz;
        uint64_t slot;
        uint64_t dueUs; // from a start at 1000 us
    } cases[] = {
        {20, 0, 1000},         {20, 1, 51000},        {20, 200, 10001000},
        {12.5, 1, 81000},      {12.5, 125, 10001000}, {3, 1, 334333}, // 333333.3 rounded
        {3, 3000, 1000001000}, {0.5, 2, 4001000},     {10000, 7, 1700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RequestSchedule(c.hz, 1000).dueUs(c.slot), c.dueUs) << c.hz << " Hz, slot " << c.slot;
}

TEST(RequestScheduleTest, NextRequestAtItsSlotOrAtOnceWithTheOlderSlotsMissed)
{
    // 20 Hz from 0: slots at 0, 50000, 100000, ... The schedule has used slot 0 (taken at 0) before each
    // case.
    struct
    {
        const char* what;
        uint64_t nowUs;
        // When the previous answer ended. It can lie well before nowUs, and the two together
        // decide whether a request counts as late.
        uint64_t lineFreeUs;
        uint64_t slot, sendUs;
        // True only when the slot fell due while the line was still busy. Slot 1, due at 50000, is
        // late if the line came free at 61000, but not if it was free from 34000 and the caller
        // merely asked at 52000.
        bool late;
        // Slots skipped between the last used one and the one served. At 2030000 us the newest
        // slot due is 40 (2000000 us), so slots 1 to 39 are missed.
        uint64_t missed;
    } cases[] = {
        {"answer ended before the next slot: wait for it", 34000, 34000, 1, 50000, false, 0},
        {"asked just at the slot", 50000, 34000, 1, 50000, false, 0},
        {"the slot came while the answer arrived", 61000, 61000, 1, 61000, true, 0},
        {"two slots came while the answer arrived: the newest is served", 140000, 140000, 2, 140000, true, 1},
        {"a long stall", 2030000, 2030000, 40, 2030000, true, 39},
        {"the slot came after the answer, before the loop asked", 52000, 34000, 1, 52000, false, 0},
        {"asked late, two slots after the answer ended", 160000, 34000, 3, 160000, false, 2},
    };
    for (const auto& c : cases)
    {
        RequestSchedule schedule(20, 0);
        const ScheduledRequest first = schedule.next(0, 0);
        EXPECT_EQ(first.slot, 0u);
        EXPECT_EQ(first.sendUs, 0u);
        schedule.take(first);
        const ScheduledRequest r = schedule.next(c.nowUs, c.lineFreeUs);
        EXPECT_EQ(r.slot, c.slot) << c.what;
        EXPECT_EQ(r.dueUs, schedule.dueUs(c.slot)) << c.what;
        EXPECT_EQ(r.sendUs, c.sendUs) << c.what;
        EXPECT_EQ(r.late, c.late) << c.what;
        // The first unused slot is reported even when the count is zero, so the count alone tells
        // whether anything was missed.
        EXPECT_EQ(r.missed.first, 1u) << c.what;
        EXPECT_EQ(r.missed.count, c.missed) << c.what;
        // next() changes nothing until the request is taken; then every slot up to it is used.
        EXPECT_EQ(schedule.slotsUsed(), 1u) << c.what;
        schedule.take(r);
        EXPECT_EQ(schedule.slotsUsed(), c.slot + 1) << c.what;
        EXPECT_EQ(schedule.slotsUsed(), 1 + 1 + r.missed.count) << c.what; // slots = requests + missed
    }
}

// With a start still ahead, next() gives slot 0 with the start as its send time, and closing
// before the start counts nothing as missed.
TEST(RequestScheduleTest, BeforeTheStartTheFirstSlotWaits)
{
    RequestSchedule schedule(12.5, 500000);
    const ScheduledRequest r = schedule.next(1000, 1000);
    EXPECT_EQ(r.slot, 0u);
    EXPECT_EQ(r.sendUs, 500000u);
    EXPECT_EQ(r.missed.count, 0u);
    EXPECT_EQ(schedule.closeAt(1000).count, 0u);
}

TEST(RequestScheduleTest, AtTheEndTheSlotsThatCameWithNoRequestAreMissed)
{
    struct
    {
        uint64_t endUs;
        // A slot due exactly at the end counts as missed: 49999 gives none, 50000 gives one. At
        // 1050000 slots 1 to 21 have come, hence 21.
        uint64_t missed;
    } cases[] = {{34000, 0}, {49999, 0}, {50000, 1}, {1049999, 20}, {1050000, 21}};
    for (const auto& c : cases)
    {
        RequestSchedule schedule(20, 0);
        schedule.take(schedule.next(0, 0));
        const MissedSlots missed = schedule.closeAt(c.endUs);
        EXPECT_EQ(missed.first, 1u) << c.endUs;
        EXPECT_EQ(missed.count, c.missed) << c.endUs;
        EXPECT_EQ(schedule.slotsUsed(), 1 + c.missed) << c.endUs;
        // The first closeAt() has already used these slots, so asking again for the same moment
        // finds none left.
        EXPECT_EQ(schedule.closeAt(c.endUs).count, 0u) << "counted once, " << c.endUs;
    }
}

// While the line is busy (slot 0's answer still arriving at busyUs) the slots before the newest that came
// are missed at once; the newest is still the next request's, which misses nothing more.
TEST(RequestScheduleTest, WhileTheLineIsBusyTheSlotsBeforeTheNewestAreMissed)
{
    struct
    {
        uint64_t busyUs;
        // One fewer than closeAt() would give once a slot has come, because the newest stays
        // available. At 100000 slots 1 and 2 have come: slot 1 is missed and slot 2 is kept.
        uint64_t missed;
    } cases[] = {{34000, 0}, {50000, 0}, {99999, 0}, {100000, 1}, {1049999, 19}, {1050000, 20}};
    for (const auto& c : cases)
    {
        RequestSchedule schedule(20, 0);
        schedule.take(schedule.next(0, 0));
        const MissedSlots missed = schedule.passedBy(c.busyUs);
        EXPECT_EQ(missed.first, 1u) << c.busyUs;
        EXPECT_EQ(missed.count, c.missed) << c.busyUs;
        EXPECT_EQ(schedule.passedBy(c.busyUs).count, 0u) << "counted once, " << c.busyUs;
        // The line is free at busyUs: the newest slot that came goes out at once, none missed again.
        const ScheduledRequest next = schedule.next(c.busyUs, c.busyUs);
        EXPECT_EQ(next.missed.count, 0u) << c.busyUs;
        // Before 50000 no further slot has come, so slot 1 is still ahead. At 1050000 20 slots
        // were missed, which leaves slot 21 to be served.
        EXPECT_EQ(next.slot, c.busyUs < 50000 ? 1u : 1u + c.missed) << c.busyUs;
    }
}

// Both limits, 0.001 and 10000, are accepted. A decimal point needs digits on both sides, and
// signs, exponents, spaces, units and a decimal comma are refused.
TEST(ScheduleRateTest, RatesTakenAndRefused)
{
    struct
    {
        const char* text;
        bool ok;
        double hz;
    } cases[] = {
        {"20", true, 20},
        {"12.5", true, 12.5},
        {"0.001", true, 0.001},
        {"10000", true, 10000},
        {"10000.000", true, 10000},
        {"007", true, 7},
        {"0.5", true, 0.5},
        {"", false, 0},
        {"0", false, 0},
        {"0.0", false, 0},
        {"0.0009", false, 0},
        {"10000.001", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"1e3", false, 0},
        {".5", false, 0},
        {"5.", false, 0},
        {"1.2.3", false, 0},
        {" 20", false, 0},
        {"20 ", false, 0},
        {"20Hz", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"0x10", false, 0},
        {"12,5", false, 0},
        {"99999999999999999999999999999999999", false, 0},
    };
    for (const auto& c : cases)
    {
        // No accepted rate is negative, so a value still at -1 shows that a refusal wrote nothing
        // to the output.
        double hz = -1;
        EXPECT_EQ(parseRate(c.text, hz), c.ok) << '"' << c.text << '"';
        if (c.ok)
        {
            EXPECT_DOUBLE_EQ(hz, c.hz) << c.text;
        }
        else
        {
            EXPECT_EQ(hz, -1) << "left alone on refusal: " << c.text;
        }
    }
    EXPECT_EQ(
        rateUsageError("fast"),
        "option --rate takes requests per second from 0.001 to 10000, whole or with decimals (20, 12.5), "
        "not \"fast\"");
}

// The shortest form is expected: no trailing zeros and no point for whole rates, yet three
// decimals where the value needs them.
TEST(ScheduleRateTest, RateTextKeepsTheDecimalsThatMatter)
{
    const std::pair<double, const char*> cases[] = {{20, "20"},     {12.5, "12.5"},   {0.125, "0.125"},
                                                    {29.5, "29.5"}, {0.001, "0.001"}, {10000, "10000"}};
    for (const auto& [hz, text] : cases)
        EXPECT_EQ(rateText(hz), text);
}

// The expected limits follow from ten bits on the wire per byte: 65 bytes are 650 bits, and 650 /
// 19200 is 33.854 ms. So 29.5 per second fits and 29.6 does not.
TEST(ScheduleRateTest, ARateTheLineCannotCarryIsSaidWithTheHighestItCan)
{
    // 1 + 64 bytes at 19200 baud: 33.854 ms on the wire, at most 29.538 per second.
    struct
    {
        double hz;
        int baud;
        std::size_t request;
        uint32_t answer;
        bool carries;
    } cases[] = {
        {20, 19200, 1, 64, true},     {29.5, 19200, 1, 64, true}, {29.6, 19200, 1, 64, false},
        {50, 19200, 1, 64, false},    {50, 115200, 1, 64, true},  {1000, 115200, 1, 8, true},
        {10000, 115200, 1, 8, false}, {20, 19200, 0, 0, true},    {12.5, 4800, 1, 64, false},
    };
    for (const auto& c : cases)
    {
        const LineCapacity capacity = lineCapacity(c.hz, c.baud, c.request, c.answer);
        EXPECT_EQ(capacity.carries, c.carries) << c.hz << " Hz at " << c.baud;
        // The explanation is empty exactly when the rate fits, so a caller can use the text itself
        // as the test.
        EXPECT_EQ(lineCapacityText(c.hz, c.baud, c.request, c.answer).empty(), c.carries) << c.hz;
        // The row with no bytes has no wire time to derive a maximum from, so the comparison is
        // made only where a maximum above zero is given.
        if (capacity.maxHz > 0)
        {
            EXPECT_EQ(capacity.carries, c.hz <= capacity.maxHz) << c.hz;
        }
    }
    // The suggested 29.5 lies below the 29.538 limit, so following the advice gives a rate that
    // the table above shows as carried.
    EXPECT_EQ(
        lineCapacityText(50, 19200, 1, 64),
        "--rate 50 is more than the line can carry: a request of 1 byte and an answer of 64 bytes take "
        "33.854 ms on the wire at 19200 baud, longer than a slot of 20.000 ms; the line carries at most "
        "29.538 requests per second (--rate 29.5). The run goes on and counts the missed slots.");
}
