#include "serial/TransferTimer.h"
#include "serial/posix/TransferWake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits (bounded) for the timer watching flag to wake its transfer, as SerialPort's transfers do.
bool waitForWake(const int* flag, int boundMs)
{
    const int wake = transferWakeDescriptor(flag);
    if (wake < 0)
        return false;
    pollfd p = {wake, POLLIN, 0};
    // poll returns 0 at the bound and -1 on error, so both count as not woken.
    return ::poll(&p, 1, boundMs) == 1;
}

int callbackCalls = 0;
void* seenArgument = nullptr;
bool flagSetBeforeCallback = false;

void* recordCallback(void* argument)
{
    ++callbackCalls;
    seenArgument = argument;
    flagSetBeforeCallback = TransferTimer::isSet(static_cast<int*>(argument));
    return nullptr;
}

} // namespace

TEST(TransferTimer, SetsTheFlagAndWakesTheWaiterOnceItsTimeHasPassed)
{
    for (unsigned int ms : {0u, 6u, 30u})
    {
        int flag = 0;
        TransferTimer timer(ms, &flag, nullptr);
        const auto start = Clock::now();
        ASSERT_EQ(timer.start(), 0);
        ASSERT_TRUE(waitForWake(&flag, 2000)) << ms;
        const double elapsed = msSince(start);
        EXPECT_TRUE(TransferTimer::isSet(&flag)) << ms;
        EXPECT_GE(elapsed, ms) << ms;
        // A busy machine may wake the waiter late; a timer that missed its time would not wake it at all.
        EXPECT_LT(elapsed, ms + 500.0) << ms;
    }
}

TEST(TransferTimer, DestroyedBeforeItsTimeLeavesTheFlagAloneAndDoesNotWait)
{
    int flag = 0;
    const auto start = Clock::now();
    {
        TransferTimer timer(10000, &flag, nullptr);
        ASSERT_EQ(timer.start(), 0);
    }
    // The destructor ran inside the measured span; waiting out the timer would have taken 10000
    // ms.
    EXPECT_LT(msSince(start), 1000.0);
    EXPECT_EQ(flag, 0);
    // Nothing is left registered for a transfer to wait on.
    EXPECT_EQ(transferWakeDescriptor(&flag), -1);
}

TEST(TransferTimer, OffersAWakeHandleOnlyWhileStarted)
{
    int flag = 0;
    {
        TransferTimer timer(10000, &flag, nullptr);
        EXPECT_EQ(transferWakeDescriptor(&flag), -1);
        ASSERT_EQ(timer.start(), 0);
        EXPECT_GE(transferWakeDescriptor(&flag), 0);
        // Same value, different address: the look-up goes by the pointer.
        int other = 0;
        EXPECT_EQ(transferWakeDescriptor(&other), -1);
    }
    EXPECT_EQ(transferWakeDescriptor(&flag), -1);
    EXPECT_EQ(transferWakeDescriptor(nullptr), -1);
}

TEST(TransferTimer, CallsTheCallbackWithTheFlagAfterSettingIt)
{
    // The global outlives a run, so a repeated test would otherwise count 2.
    callbackCalls = 0;
    int flag = 0;
    {
        TransferTimer timer(1, &flag, &recordCallback);
        ASSERT_EQ(timer.start(), 0);
        ASSERT_TRUE(waitForWake(&flag, 2000));
    }
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_EQ(seenArgument, &flag);
    EXPECT_TRUE(flagSetBeforeCallback);
}

TEST(TransferTimer, RefusesASecondStartAndAMissingFlag)
{
    int flag = 0;
    TransferTimer timer(10000, &flag, nullptr);
    EXPECT_EQ(timer.start(), 0);
    // The first start is still pending here, with 10 seconds to run.
    EXPECT_EQ(timer.start(), -1);

    TransferTimer noFlag(1, nullptr, nullptr);
    EXPECT_EQ(noFlag.start(), -1);
}
