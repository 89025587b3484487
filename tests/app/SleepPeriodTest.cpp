// A run asks the system for 1 ms sleeps while it sends and reads (Windows: timeBeginPeriod(1)) and gives
// the request back after it (timeEndPeriod(1)). What the request does to a sleep shows only on real
// Windows (Wine's sleeps are precise either way): here the calls are seen through their seam.
#include "app/run/SerialTestRun.h"
#include "platform/SleepPeriod.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StrictCommunication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What happened, in order: the period's calls and the port's operations.
std::vector<std::string> events;

unsigned recordBegin(unsigned ms)
{
    events.push_back("begin " + std::to_string(ms));
    return 0;
}

unsigned recordEnd(unsigned ms)
{
    events.push_back("end " + std::to_string(ms));
    return 0;
}

// timeBeginPeriod's answer for a period the system cannot give (TIMERR_NOCANDO).
unsigned refuse(unsigned)
{
    events.push_back("refused");
    return 97;
}

// Puts the test's calls in place of the system's for its lifetime.
class CallsInPlace
{
public:
    explicit CallsInPlace(SleepPeriod::Calls calls) : saved(SleepPeriod::calls())
    {
        SleepPeriod::calls() = calls;
        events.clear();
    }
    ~CallsInPlace() { SleepPeriod::calls() = saved; }

private:
    SleepPeriod::Calls saved;
};

// Answers every read with a byte, and notes each operation.
class NotingPort : public StrictCommunication
{
public:
    bool opens = true;
    bool open() override { return opens; }
    int clearReadBuffer() override
    {
        events.push_back("clear");
        return 0;
    }
    int write(const char*, int count) override
    {
        events.push_back("write");
        return count;
    }
    int read(char* buffer, int) override
    {
        events.push_back("read");
        *buffer = 0;
        return 1;
    }
};

TestParams twoRequests()
{
    TestParams p;
    p.port = "fake";
    p.realtimeCommand = "D";
    p.sampleCount = 2;
    p.realtimeLength = 1;
    p.readByteTimeout = 5;
    return p;
}
} // namespace

TEST(SleepPeriodTest, TheSystemsCallsAreTheDefaultOnWindowsOnly)
{
#ifdef _WIN32
    EXPECT_NE(SleepPeriod::calls().begin, nullptr);
    EXPECT_NE(SleepPeriod::calls().end, nullptr);
#else
    EXPECT_EQ(SleepPeriod::calls().begin, nullptr);
    EXPECT_EQ(SleepPeriod::calls().end, nullptr);
#endif
}

TEST(SleepPeriodTest, ARunAsksForMillisecondSleepsBeforeItsFirstReadAndGivesThemBackAfterItsLast)
{
    const CallsInPlace calls({recordBegin, recordEnd});
    const LogCapture quiet;
    NotingPort port;
    EXPECT_EQ(runSerialTest(twoRequests(), RunSettings{}, &port).end, RunEnd::Completed);
    EXPECT_EQ(events,
              (std::vector<std::string>{"begin 1", "clear", "write", "read", "write", "read", "end 1"}));
}

TEST(SleepPeriodTest, APortThatDoesNotOpenAsksForNothing)
{
    const CallsInPlace calls({recordBegin, recordEnd});
    const LogCapture quiet;
    NotingPort port;
    port.opens = false;
    EXPECT_EQ(runSerialTest(twoRequests(), RunSettings{}, &port).end, RunEnd::PortNotOpened);
    EXPECT_TRUE(events.empty());
}

TEST(SleepPeriodTest, APeriodTheSystemRefusedIsNotGivenBack)
{
    const CallsInPlace calls({refuse, recordEnd});
    {
        const SleepPeriod period;
    }
    EXPECT_EQ(events, std::vector<std::string>{"refused"});
}
