// The Windows serial port on a real COM port: under Wine, the simulated control unit's pseudo-terminal
// made a COM port of the session by tests/app/WindowsRunTest.cpp, which runs this program with the port's
// name in SERIALTEST_TEST_PORT (answers of 64 bytes to "D", paced at 19200 baud). Without it every test
// skips. What the end-to-end runs do not use is tested here: the timed transfers, which wait in the
// system, and the settings given back at close.
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <windows.h>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string testPort()
{
    const char* port = std::getenv("SERIALTEST_TEST_PORT");
    return port != nullptr ? port : "";
}

#define PORT_OR_SKIP(name)                                                                                   \
    const std::string name = testPort();                                                                     \
    if (name.empty())                                                                                        \
    GTEST_SKIP() << "no SERIALTEST_TEST_PORT: run from tests/app/WindowsRunTest.cpp"

SerialPortHandler* handlerOn(const std::string& port)
{
    SerialConfig* config = new SerialConfig();
    config->setPortName(wxString::FromUTF8(port));
    config->setBaudRate(19200);
    return new SerialPortHandler(config);
}

// The line's speed as the system has it now, read through a handle of our own.
DWORD lineSpeed(const std::string& port)
{
    const std::wstring path = L"\\\\.\\" + std::wstring(port.begin(), port.end());
    const HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    const BOOL ok = ::GetCommState(h, &dcb);
    ::CloseHandle(h);
    return ok ? dcb.BaudRate : 0;
}
} // namespace

TEST(WinePortTest, TimedReadTakesTheWholeAnswerAsItArrives)
{
    PORT_OR_SKIP(port);
    std::unique_ptr<SerialPortHandler> handler(handlerOn(port));
    ASSERT_TRUE(handler->open());
    handler->clearReadBuffer();
    for (int request = 0; request < 3; ++request)
    {
        ASSERT_EQ(handler->writeByteString("D"), 1);
        char answer[64] = {};
        const Clock::time_point start = Clock::now();
        // 65 bytes on a paced line take about 34 ms; the time-out (46 ms) is not waited for.
        ASSERT_EQ(handler->readTimed(answer, 64), 64) << request;
        const double ms = msSince(start);
        // Room for a busy machine's late wake-up, far below a read that waited on past its time-out.
        EXPECT_LT(ms, static_cast<double>(handler->computeTimeout(64)) + 200.0) << request;
        EXPECT_EQ(static_cast<unsigned char>(answer[8]), 8u);
        EXPECT_EQ(static_cast<unsigned char>(answer[63]), 63u);
        std::printf("answer %d in %.1f ms\n", request, ms);
    }
}

TEST(WinePortTest, TimedReadOnASilentLineEndsAtItsTimeOutWithWhatCame)
{
    PORT_OR_SKIP(port);
    std::unique_ptr<SerialPortHandler> handler(handlerOn(port));
    ASSERT_TRUE(handler->open());
    handler->clearReadBuffer();
    char buffer[64];
    const double timeoutMs = handler->computeTimeout(64);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(handler->readTimed(buffer, 64), 0);
    const double ms = msSince(start);
    EXPECT_GE(ms, timeoutMs - 1.0);
    EXPECT_LT(ms, timeoutMs + 500.0);
    std::printf("silent line: %.1f ms for a time-out of %.0f ms\n", ms, timeoutMs);
    // The port is still there and polls again at once.
    EXPECT_TRUE(handler->checkStatus());
    // The quickest of a few polls: a busy machine may hold up one, not all.
    double quickest = 1e9;
    for (int i = 0; i < 5; ++i)
    {
        const Clock::time_point poll = Clock::now();
        EXPECT_EQ(handler->read(buffer, 1), 0);
        const double ms = msSince(poll);
        if (ms < quickest)
            quickest = ms;
    }
    EXPECT_LT(quickest, 20.0);
}

// The prompt reader's wait: on the silent line it ends after its time with nothing; after a request it
// ends once the whole answer is there (not at its time-out), and the reads after it get every byte, the
// ones the wait took first; the look at the bytes waiting counts them all and takes none.
TEST(WinePortTest, WaitForInputEndsWhenTheAnswerIsThereAndTakesNothingFromTheReads)
{
    PORT_OR_SKIP(port);
    std::unique_ptr<SerialPortHandler> handler(handlerOn(port));
    ASSERT_TRUE(handler->open());
    handler->clearReadBuffer();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(handler->waitForInput(30, 64), 0);
    EXPECT_GE(msSince(start), 29.0);

    ASSERT_EQ(handler->write("D", 1), 1);
    start = Clock::now();
    // 65 bytes on the paced line take about 34 ms.
    EXPECT_EQ(handler->waitForInput(2000, 64), 1);
    const double ms = msSince(start);
    EXPECT_GE(ms, 25.0) << "woken before the answer was whole";
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(handler->waitForInput(2000, 64), 1) << "the bytes taken wait for the reads";
    // The look at the waiting bytes counts those the wait holds and takes none.
    EXPECT_EQ(handler->pendingInput(), 64);
    char answer[64] = {};
    int got = 0;
    for (int reads = 0; got < 64 && reads < 200; ++reads)
    {
        const int n = handler->read(answer + got, 1);
        ASSERT_GE(n, 0);
        got += n;
    }
    EXPECT_EQ(got, 64);
    EXPECT_EQ(static_cast<unsigned char>(answer[8]), 8u);
    EXPECT_EQ(static_cast<unsigned char>(answer[63]), 63u);
    EXPECT_EQ(handler->read(answer, 1), 0);
    EXPECT_EQ(handler->pendingInput(), 0);
    std::printf("answer whole after a wait of %.1f ms\n", ms);
}

TEST(WinePortTest, TakesTheSupportedRatesOnlyAndGivesTheLineItsSpeedBackAtClose)
{
    PORT_OR_SKIP(port);
    const DWORD before = lineSpeed(port);
    ASSERT_NE(before, 0u);
    ASSERT_NE(before, 19200u) << "the pseudo-terminal starts at another speed";
    SerialPort serial;
    ASSERT_EQ(serial.open(port.c_str(), nullptr), 0) << serial.lastError().systemText;
    EXPECT_EQ(serial.lastError().kind, PortFailure::None);
    EXPECT_EQ(serial.setBaudRate(57600), 0);
    EXPECT_EQ(serial.setBaudRate(1234), -1);
    EXPECT_EQ(serial.lastError().kind, PortFailure::Other);
    EXPECT_EQ(serial.close(), 0);
    EXPECT_EQ(lineSpeed(port), before);
}

TEST(WinePortTest, OperationsOnAClosedPortAndAMissingPortFailWithTheirKinds)
{
    PORT_OR_SKIP(port);
    SerialPort serial;
    char byte = 0;
    EXPECT_EQ(serial.read(&byte, 1), -1);
    EXPECT_EQ(serial.lastError().kind, PortFailure::NotOpen);
    EXPECT_EQ(serial.write(&byte, 1), -1);
    EXPECT_EQ(serial.status(), -1);
    // A COM port of the session that points nowhere.
    const char* missing = std::getenv("SERIALTEST_MISSING_PORT");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(serial.open(missing, nullptr), -1);
    EXPECT_EQ(serial.lastError().kind, PortFailure::NoDevice) << serial.lastError().systemText;
    EXPECT_EQ(serial.lastError().systemCode, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(serial.lastError().systemText.empty());
}

// The driver's error flags, counted by the port: read on the open line (a clean line counts none, also
// after answers went through), refused on a closed port.
TEST(WinePortTest, LineErrorsAreCountedFromTheDriversFlags)
{
    PORT_OR_SKIP(port);
    std::unique_ptr<SerialPortHandler> handler(handlerOn(port));
    LineErrorCounts counts;
    EXPECT_EQ(handler->lineErrors(counts), -1);
    EXPECT_EQ(handler->lastError().kind, PortFailure::NotOpen);
    ASSERT_TRUE(handler->open());
    ASSERT_EQ(handler->lineErrors(counts), 0) << handler->lastError().systemText;
    EXPECT_FALSE(anyLineErrors(counts));
    handler->clearReadBuffer();
    ASSERT_EQ(handler->writeByteString("D"), 1);
    char answer[64] = {};
    EXPECT_EQ(handler->readTimed(answer, 64), 64);
    char byte = 0;
    EXPECT_EQ(handler->read(&byte, 1), 0); // an empty read looks at the driver's flags
    ASSERT_EQ(handler->lineErrors(counts), 0);
    EXPECT_FALSE(anyLineErrors(counts));
}
