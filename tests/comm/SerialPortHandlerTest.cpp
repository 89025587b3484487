/*
 * Drives SerialPortHandler on a pseudo-terminal while the test plays the device at the other end,
 * so results, bytes, line speed and elapsed time can be checked from both sides. Test and handler
 * share one settings object: a rate or port name changed through the test's pointer counts from
 * the next open. A successful open applies the mapped rate and sets the two time factors, from
 * which a timed read gets its time-out. Bytes sent ahead of a read are waited for first, so that
 * the read cannot run before them. The byte packing is checked at the end without a port.
 */
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "tests/serial/PortErrorCheck.h"
#include "tests/support/PtyDevice.h"
#include "util/Math.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// The fraction of a millisecond is kept, so comparing the result with a whole-number time-out does
// not suffer from rounding.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Shows the time factors, which only the handler's own operations use.
class ProbedHandler : public SerialPortHandler
{
public:
    using SerialPortHandler::SerialPortHandler;
    double byteTime() const { return byteTimeMs; }
    double baseTime() const { return baseTimeMs; }
};

// The caller gets a raw pointer and must hand it to a handler, whose destructor deletes it.
SerialConfig* configFor(const std::string& path, int rate)
{
    auto* config = new SerialConfig();
    config->setPortName(wxString(path.c_str(), wxConvLibc));
    config->setBaudRate(rate);
    return config;
}

// The member order matters: config needs the path of dev, and handler needs config. Destruction
// runs the other way, so the handler closes its port while the pseudo-terminal still exists.
class HandlerOnPty : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, but the members below are already
    // built by then.
    void SetUp() override { ASSERT_TRUE(dev.ok()); }

    PtyDevice dev;
    // Owned by the handler once that is constructed; kept here only so that tests can change the
    // settings, and never to be deleted by them.
    SerialConfig* config = configFor(dev.path(), 19200);
    ProbedHandler handler{config};
};

} // namespace

// The status check fails on a closed port, not just on a broken one, and a close must leave the
// handler fit for another open.
TEST_F(HandlerOnPty, OpensClosesAndOpensAgain)
{
    EXPECT_FALSE(handler.isOpen());
    EXPECT_FALSE(handler.checkStatus());
    EXPECT_TRUE(handler.open());
    EXPECT_TRUE(handler.isOpen());
    EXPECT_TRUE(handler.checkStatus());
    EXPECT_TRUE(handler.statusText().empty());
    EXPECT_TRUE(handler.close());
    EXPECT_FALSE(handler.isOpen());
    EXPECT_FALSE(handler.checkStatus());
    EXPECT_TRUE(handler.open());
    EXPECT_TRUE(handler.isOpen());
}

// A second handler (a second run) on the same device is refused with the reason and leaves the first
// handler's line and input alone, also when it tries through a timed read, which opens first.
TEST_F(HandlerOnPty, ASecondHandlerOnADeviceInUseIsRefusedAndTheFirstWorksOn)
{
    ASSERT_TRUE(handler.open());
    ProbedHandler second(configFor(dev.path(), 9600));
    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(reportsFailure(second.lastError(), PortFailure::InUse, EBUSY));
    ASSERT_TRUE(dev.send("ok"));
    // The two bytes must be waiting before the second handler tries; only then would input lost
    // through its attempt show up in the first handler's read.
    ASSERT_TRUE(dev.waitPendingInput(2));
    char buf[2];
    EXPECT_EQ(second.readTimed(buf, 2), -1);
    EXPECT_TRUE(reportsFailure(second.lastError(), PortFailure::InUse, EBUSY));
    // The second handler is set to 9600, so a speed still at 19200 shows that its refused attempts
    // did not touch the line.
    EXPECT_EQ(dev.lineSpeed(), 19200);

    EXPECT_EQ(handler.readTimed(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    EXPECT_EQ(handler.writeByteString("RT"), 2);
    EXPECT_EQ(dev.receive(2), "RT");

    // The same second handler succeeds once the first has let go, so a refusal leaves no lasting
    // state behind.
    ASSERT_TRUE(handler.close());
    EXPECT_TRUE(second.open());
    EXPECT_EQ(dev.lineSpeed(), 9600);
}

TEST(SerialPortHandler, MapsRatesItCannotApplyTo19200)
{
    // Each pair is the rate asked for and the rate applied. Zero, negative and unlisted rates,
    // even a common one such as 230400, fall back to 19200.
    const int rates[][2] = {{4800, 4800},     {9600, 9600}, {19200, 19200}, {38400, 38400}, {57600, 57600},
                            {115200, 115200}, {300, 19200}, {0, 19200},     {-9600, 19200}, {230400, 19200}};
    for (const auto& r : rates)
        EXPECT_EQ(SerialPortHandler::mapBaudRate(r[0]), r[1]) << r[0];
}

TEST(SerialPortHandler, OpensAtTheMappedRateButReportsTheRateAsStored)
{
    struct Case
    {
        int configured;
        int applied;
        double byteTime;
        double baseTime;
        int timeoutFor10;
    };
    // The byte time is 12000 / rate in milliseconds and the base time ten times that. The time-out
    // is base + count * byte time, cut to whole milliseconds: at 19200, 6.25 + 10 * 0.625 = 12.5
    // gives 12.
    const Case cases[] = {
        {4800, 4800, 2.5, 25.0, 50},
        {9600, 9600, 1.25, 12.5, 25},
        {19200, 19200, 0.625, 6.25, 12},
        {38400, 38400, 0.3125, 3.125, 6},
        {57600, 57600, 12000.0 / 57600, 120000.0 / 57600, 4},
        {115200, 115200, 12000.0 / 115200, 120000.0 / 115200, 2},
        {0, 19200, 0.625, 6.25, 12},
        {-9600, 19200, 0.625, 6.25, 12},
    };
    for (const Case& c : cases)
    {
        PtyDevice dev; // a fresh line starts at 38400
        ASSERT_TRUE(dev.ok());
        ProbedHandler handler(configFor(dev.path(), c.configured));
        ASSERT_TRUE(handler.open()) << c.configured;
        EXPECT_EQ(dev.lineSpeed(), c.applied) << c.configured;
        EXPECT_DOUBLE_EQ(handler.byteTime(), c.byteTime) << c.configured;
        EXPECT_DOUBLE_EQ(handler.baseTime(), c.baseTime) << c.configured;
        EXPECT_EQ(handler.computeTimeout(10), c.timeoutFor10) << c.configured;
        // The fallback to 19200 is not written back to the settings: a configured 0 or -9600 is
        // still reported as such.
        EXPECT_EQ(handler.getBaudRate(), c.configured);
    }
}

TEST(SerialPortHandler, TimesOutByCountAt19200AlsoBeforeTheFirstOpen)
{
    // Pairs of byte count and time-out in milliseconds. A count of 0 still waits the base time,
    // 6.25 cut to 6; 256 bytes give 6.25 + 160 = 166.25, cut to 166.
    const unsigned counts[][2] = {{0, 6}, {1, 6}, {8, 11}, {10, 12}, {100, 68}, {256, 166}};
    // These settings hold rate 0 and no port name, so the expected time-outs can only come from
    // the factors the handler starts with.
    ProbedHandler neverOpened(new SerialConfig());
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ProbedHandler opened(configFor(dev.path(), 19200));
    ASSERT_TRUE(opened.open());
    for (const auto& c : counts)
    {
        EXPECT_EQ(neverOpened.computeTimeout(c[0]), static_cast<int>(c[1])) << c[0];
        EXPECT_EQ(opened.computeTimeout(c[0]), static_cast<int>(c[1])) << c[0];
    }
    // The largest count gives a large time-out, not an overflowed one.
    EXPECT_GT(neverOpened.computeTimeout(0xFFFFFFFFu), 0);
}

// The factors may change only after the port has opened; otherwise a failed attempt at 115200
// would leave a later read with a time-out far too short for the rate last applied.
TEST_F(HandlerOnPty, AFailedOpenChangesNeitherTheTimeFactorsNorTheLineRate)
{
    config->setBaudRate(9600);
    // Taken before the first open, because close restores the speed found at that point, not the
    // 9600 used in between.
    const int lineRate = dev.lineSpeed();
    ASSERT_TRUE(handler.open());
    ASSERT_TRUE(handler.close()); // which gives the line its rate back
    config->setPortName(wxT("/nonexistent/ttyUSB0"));
    config->setBaudRate(115200);
    EXPECT_FALSE(handler.open());
    EXPECT_FALSE(handler.isOpen());
    EXPECT_TRUE(reportsFailure(handler.lastError(), PortFailure::NoDevice, ENOENT));
    // A timed read opens the port first; its failure keeps the reason why the port did not open.
    char buf[4];
    EXPECT_EQ(handler.readTimed(buf, 4), -1);
    EXPECT_TRUE(reportsFailure(handler.lastError(), PortFailure::NoDevice, ENOENT));
    // Still the factors of 9600: 12.5 + 10 * 1.25 = 25 ms for ten bytes, where 115200 would have
    // given 2 ms.
    EXPECT_DOUBLE_EQ(handler.byteTime(), 1.25);
    EXPECT_DOUBLE_EQ(handler.baseTime(), 12.5);
    EXPECT_EQ(handler.computeTimeout(10), 25);
    EXPECT_EQ(dev.lineSpeed(), lineRate);

    // A handler whose first open fails keeps the factors it was made with.
    ProbedHandler fresh(configFor("/nonexistent/ttyUSB0", 4800));
    EXPECT_FALSE(fresh.open());
    // The failed open at 4800 would have set 2.5 and 25; the starting values are those of 19200.
    EXPECT_DOUBLE_EQ(fresh.byteTime(), 0.625);
    EXPECT_DOUBLE_EQ(fresh.baseTime(), 6.25);
}

TEST_F(HandlerOnPty, SettingsChangedWhileClosedTakeEffectAtTheNextOpen)
{
    ASSERT_TRUE(handler.open());
    ASSERT_TRUE(handler.close());
    config->setBaudRate(57600);
    ASSERT_TRUE(handler.open());
    EXPECT_EQ(dev.lineSpeed(), 57600);
    EXPECT_EQ(handler.computeTimeout(10), 4);
}

TEST_F(HandlerOnPty, ClearReadBufferDiscardsUpTo512BytesAndSaysWhenMoreMayWait)
{
    struct Case
    {
        int waiting;
        int result;
        int left;
    };
    // Exactly 512 waiting bytes also give -1 although nothing is left, since a full 512 cannot
    // tell whether more follows. With 600 waiting, 600 - 512 = 88 stay in the input.
    const Case cases[] = {{0, 0, 0}, {20, 20, 0}, {512, -1, 0}, {600, -1, 88}};
    ASSERT_TRUE(handler.open());
    for (const Case& c : cases)
    {
        ASSERT_TRUE(dev.send(std::string(static_cast<size_t>(c.waiting), 'x')));
        ASSERT_TRUE(dev.waitPendingInput(c.waiting)) << c.waiting;
        EXPECT_EQ(handler.clearReadBuffer(), c.result) << c.waiting;
        EXPECT_EQ(dev.pendingInput(), c.left) << c.waiting;
        char scratch[128];
        // Takes out what the call left behind, so that the next row starts with an empty input and
        // its counts hold.
        while (handler.read(scratch, sizeof scratch) > 0)
        {
        }
    }
}

TEST_F(HandlerOnPty, ReadTimedReturnsThePartialCountOnceItsTimeOutHasPassed)
{
    ASSERT_TRUE(handler.open());
    // At 19200 the two counts give time-outs of 12 and 68 ms, so the wait is seen to follow the
    // count asked for, not the three bytes that came.
    for (int count : {10, 100})
    {
        ASSERT_TRUE(dev.send("abc"));
        ASSERT_TRUE(dev.waitPendingInput(3));
        std::vector<char> buf(static_cast<size_t>(count));
        const int timeout = handler.computeTimeout(static_cast<unsigned>(count));
        const auto start = Clock::now();
        const int n = handler.readTimed(buf.data(), count);
        const double elapsed = msSince(start);
        EXPECT_EQ(n, 3) << count;
        EXPECT_EQ(std::string(buf.data(), 3), "abc");
        EXPECT_GE(elapsed, timeout) << count;
        // A busy machine may end the wait late, by far less than a time-out ignored would.
        EXPECT_LT(elapsed, timeout + 500.0) << count;
    }
}

TEST_F(HandlerOnPty, ReadTimedEndsAsSoonAsTheAnswerIsComplete)
{
    config->setBaudRate(4800); // 100 bytes may take 275 ms
    ASSERT_TRUE(handler.open());
    const std::string answer(100, 'a');
    ASSERT_TRUE(dev.startDevice("D", answer, 10));
    // The device answers this byte, so the answer is not simply lying ready before the exchange
    // starts.
    ASSERT_EQ(handler.write("D", 1), 1);
    std::vector<char> buf(100);
    const auto start = Clock::now();
    const int n = handler.readTimed(buf.data(), 100);
    const double elapsed = msSince(start);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(std::string(buf.data(), 100), answer);
    // Before its time-out, however late a busy machine let the answer come.
    EXPECT_LT(elapsed, handler.computeTimeout(100));
}

// The first bytes arrive while the port is still closed, so the open inside the timed read must
// not flush the input. The second round checks the same for a port that is already open.
TEST_F(HandlerOnPty, ReadTimedOpensAClosedPortAndKeepsAnOpenOnesInput)
{
    ASSERT_TRUE(dev.send("early"));
    ASSERT_TRUE(dev.waitPendingInput(5));
    char buf[5];
    EXPECT_EQ(handler.readTimed(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "early");
    EXPECT_TRUE(handler.isOpen());

    ASSERT_TRUE(dev.send("later"));
    ASSERT_TRUE(dev.waitPendingInput(5));
    EXPECT_EQ(handler.readTimed(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "later");
}

// A single timed read of 10 bytes at 19200 waits 12 ms and would return 4 bytes during the 30 ms
// pause; readFull has to carry on across it.
TEST_F(HandlerOnPty, ReadFullCollectsAnAnswerThatComesInParts)
{
    ASSERT_TRUE(handler.open());
    std::thread device(
        [this]
        {
            dev.send("0123");
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // longer than one time-out
            dev.send("456789");
        });
    char buf[10] = {};
    const int n = handler.readFull(buf, 10, 20);
    // Joined before any check: the thread uses the fixture's dev, and destroying a std::thread
    // that is still joinable ends the program.
    device.join();
    EXPECT_EQ(n, 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST_F(HandlerOnPty, ADeviceThatHangsUpMidReadGivesMinusOne)
{
    // The slow rate makes the time-out long: 25 + 1000 * 2.5 = 2525 ms, so an end within half of
    // that can only come from the hang-up after 30 ms.
    config->setBaudRate(4800);
    ASSERT_TRUE(handler.open());
    std::thread device(
        [this]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            dev.hangUp();
        });
    // A time-out of over 2 s: the hang-up ends the read long before it, however busy the machine.
    std::vector<char> buf(1000);
    const auto start = Clock::now();
    const int n = handler.readTimed(buf.data(), 1000);
    const double elapsed = msSince(start);
    device.join();
    EXPECT_EQ(n, -1);
    EXPECT_LT(elapsed, handler.computeTimeout(1000) / 2.0);
    EXPECT_TRUE(reportsFailure(handler.lastError(), PortFailure::DeviceGone, EIO));
    // The failure lasts: after the hang-up every further kind of read reports -1 instead of 0, so
    // a caller can tell a lost device from a silent one.
    EXPECT_EQ(handler.read(buf.data(), 8), -1);
    EXPECT_EQ(handler.readFull(buf.data(), 10, 3), -1);
    EXPECT_EQ(handler.clearReadBuffer(), -1);
    EXPECT_FALSE(handler.checkStatus());
}

TEST_F(HandlerOnPty, WritesPackedValuesAndWordsMostSignificantByteFirst)
{
    ASSERT_TRUE(handler.open());
    // Four different bytes, none of them zero: a wrong order shows at once, and the expected
    // strings below are not cut short at a NUL.
    const int value = 0x12345678;
    struct Case
    {
        int byteCount;
        int result;
        std::string received;
    };
    // The lowest bytes are the ones sent: a count of 2 gives 56 78, not 12 34. A count of 260
    // would become 4 if narrowed to one byte, so the range has to be checked before the packing.
    const Case cases[] = {
        {1, 1, "\x78"},
        {2, 2, "\x56\x78"},
        {3, 3, "\x34\x56\x78"},
        {4, 4, "\x12\x34\x56\x78"},
        {0, 0, ""},
        // More than the four packed bytes, or a negative count, is refused and sends nothing.
        {5, -1, ""},
        {260, -1, ""},
        {-1, -1, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(handler.writeValue(value, c.byteCount), c.result) << c.byteCount;
        EXPECT_EQ(dev.receive(c.received.size()), c.received) << c.byteCount;
        // One more receive has to come back empty; without it, surplus bytes would go unnoticed
        // here and spoil the next row.
        EXPECT_EQ(dev.receive(1, 20), "") << c.byteCount;
    }
    EXPECT_EQ(handler.writeWord(0xABCD), 2);
    EXPECT_EQ(dev.receive(2), "\xAB\xCD");
}

TEST_F(HandlerOnPty, WritesTextWithoutItsTerminator)
{
    ASSERT_TRUE(handler.open());
    EXPECT_EQ(handler.writeByteString(""), 0);
    EXPECT_EQ(handler.writeText(wxT("")), 0);
    EXPECT_EQ(dev.receive(1, 20), "");
    EXPECT_EQ(handler.writeByteString("RT"), 2);
    EXPECT_EQ(handler.writeText(wxT("A1")), 2);
    // Both texts arrive back to back, so a terminator sent after the first would show up between
    // them.
    EXPECT_EQ(dev.receive(4), "RTA1");
    EXPECT_EQ(dev.receive(1, 20), "");
    const std::string block = "0123456789";
    // Ten is no multiple of 4, so the last piece is a short one; the result is still the count of
    // the whole block.
    EXPECT_EQ(handler.writeChunked(block.data(), 10, 4), 10);
    EXPECT_EQ(dev.receive(10), block);
}

// A negative count turned into an unsigned size would become a huge length, so each call has to
// refuse it before reaching the system. The three waiting bytes and the silent device side show
// that nothing was moved.
TEST_F(HandlerOnPty, RefusesNegativeCountsInsteadOfPassingThemOn)
{
    ASSERT_TRUE(handler.open());
    ASSERT_TRUE(dev.send("abc"));
    ASSERT_TRUE(dev.waitPendingInput(3));
    char buf[4];
    EXPECT_EQ(handler.read(buf, -1), -1);
    EXPECT_EQ(handler.readTimed(buf, -1), -1);
    EXPECT_EQ(handler.write("x", -1), -1);
    EXPECT_EQ(handler.writeTimed("x", -1), -1);
    EXPECT_EQ(dev.pendingInput(), 3); // nothing read
    EXPECT_EQ(dev.receive(1, 20), "");
}

TEST(MathPackBigEndian, StoresOneToFourBytesTakingTheCountModulo256)
{
    struct Case
    {
        unsigned count; // as a caller may pass it; the operation takes it modulo 256
        std::string bytes;
    };
    // Only 1, 2 and 3 shorten the output; any other count stores all four bytes, 0 and 5 included.
    // 257 becomes 1, 259 becomes 3 and 260 becomes 4.
    const Case cases[] = {
        {1, "\x78"},
        {2, "\x56\x78"},
        {3, "\x34\x56\x78"},
        {4, "\x12\x34\x56\x78"},
        {0, "\x12\x34\x56\x78"},
        {5, "\x12\x34\x56\x78"},
        {260, "\x12\x34\x56\x78"},
        {257, "\x78"},
        {259, "\x34\x56\x78"},
    };
    for (const Case& c : cases)
    {
        char out[8];
        // The filler occurs nowhere in the packed value, so any byte written past the expected end
        // is noticed.
        std::fill(std::begin(out), std::end(out), '\xEE');
        Math::packBigEndian(0x12345678, out, static_cast<unsigned char>(c.count));
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes) << c.count;
        // Nothing beyond the stored bytes is touched.
        EXPECT_EQ(out[c.bytes.size()], '\xEE') << c.count;
    }
}
