// The adapters' rules on their own, with bytes arriving evenly at the line rate: the bursts each passes
// on and when, exactly, whatever the machine's load (the model counts on the times it is given).
#include "tools/ecusim/AdapterModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace
{
using Clock = AdapterModel::Clock;

struct Release
{
    double ms; // from the first byte's start on the line
    std::size_t count;
};

std::chrono::nanoseconds byteTimeAt(unsigned baud)
{
    return std::chrono::nanoseconds(10LL * 1000000000LL / baud);
}

// Feeds bytes one a byte time, as a paced line brings them, and takes each release when it falls due.
std::vector<Release> releasesOf(AdapterKind kind, unsigned value, unsigned baud, std::size_t bytes)
{
    const auto byteTime = byteTimeAt(baud);
    AdapterModel adapter(kind, value, byteTime);
    const Clock::time_point start = Clock::now();
    std::vector<Release> releases;
    const auto take = [&](Clock::time_point at)
    {
        while (const std::size_t count = adapter.takeRelease())
            releases.push_back({std::chrono::duration<double, std::milli>(at - start).count(), count});
    };
    for (std::size_t k = 1; k <= bytes || adapter.held() != 0;)
    {
        const Clock::time_point arrival = k <= bytes
                                              ? Clock::time_point(start + byteTime * static_cast<long>(k))
                                              : Clock::time_point::max();
        if (adapter.nextRelease() < arrival)
        {
            const Clock::time_point due = adapter.nextRelease();
            adapter.advance(due);
            take(due);
            continue;
        }
        adapter.arrive(arrival, 1);
        take(arrival);
        ++k;
    }
    return releases;
}

struct Case
{
    const char* name;
    AdapterKind kind;
    unsigned value;
    unsigned baud;
    std::size_t bytes;
    std::size_t minBurst, maxBurst; // the bursts between the first and the last
    double periodMs;                // between those bursts
    double restMinMs, restMaxMs;    // the last burst after the last byte came
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class AdapterRule : public ::testing::TestWithParam<Case>
{
};

TEST_P(AdapterRule, PassesBytesOnInItsBursts)
{
    const Case& c = GetParam();
    const std::vector<Release> releases = releasesOf(c.kind, c.value, c.baud, c.bytes);
    ASSERT_GE(releases.size(), 4u);
    std::size_t total = 0;
    for (const Release& r : releases)
        total += r.count;
    EXPECT_EQ(total, c.bytes) << "every byte passed on, once";
    for (std::size_t i = 1; i + 1 < releases.size(); ++i)
    {
        EXPECT_GE(releases[i].count, c.minBurst) << "burst " << i;
        EXPECT_LE(releases[i].count, c.maxBurst) << "burst " << i;
        if (i >= 2)
        {
            EXPECT_NEAR(releases[i].ms - releases[i - 1].ms, c.periodMs, 0.002) << "burst " << i;
        }
    }
    const double lastByteMs =
        std::chrono::duration<double, std::milli>(byteTimeAt(c.baud) * static_cast<long>(c.bytes)).count();
    const double rest = releases.back().ms - lastByteMs;
    EXPECT_GE(rest, c.restMinMs - 0.002);
    EXPECT_LE(rest, c.restMaxMs + 0.002);
}

// At 19200 a byte takes 0.5208 ms, at 115200 0.0868 ms.
const Case cases[] = {
    // The latency timer: what came in 16 ms, 30 or 31 bytes at 19200; the last at the next tick.
    {"Ftdi16At19200", AdapterKind::Ftdi, 16, 19200, 400, 30, 31, 16.0, 0.0, 16.0},
    // At 115200 the packets fill first (62 bytes in 5.38 ms); the rest waits 16 ms from the last one.
    {"Ftdi16At115200", AdapterKind::Ftdi, 16, 115200, 1000, 62, 62, 62 * 0.0868056, 16.0 - 8 * 0.0868056,
     16.0 - 8 * 0.0868056},
    {"Ftdi2At19200", AdapterKind::Ftdi, 2, 19200, 200, 3, 4, 2.0, 0.0, 2.0},
    // A CH340's packets, the rest three character times after the last byte.
    {"Ch340At19200", AdapterKind::Ch340, 0, 19200, 400, 32, 32, 32 * 0.5208333, 3 * 0.5208333, 3 * 0.5208333},
    {"Ch340At115200", AdapterKind::Ch340, 0, 115200, 1000, 32, 32, 32 * 0.0868056, 3 * 0.0868056,
     3 * 0.0868056},
    // A 16550 at its trigger level; the rest after four character times.
    {"Uart8At19200", AdapterKind::Uart, 8, 19200, 204, 8, 8, 8 * 0.5208333, 4 * 0.5208333, 4 * 0.5208333},
    {"Uart14At115200", AdapterKind::Uart, 14, 115200, 1004, 14, 14, 14 * 0.0868056, 4 * 0.0868056,
     4 * 0.0868056},
    {"Uart1At19200", AdapterKind::Uart, 1, 19200, 50, 1, 1, 0.5208333, 0.0, 0.0},
    // A CDC device: what came during each 1 ms frame, at its end.
    {"UsbFrameAt19200", AdapterKind::UsbFrame, 0, 19200, 200, 1, 2, 1.0, 0.0, 1.0},
    {"UsbFrameAt115200", AdapterKind::UsbFrame, 0, 115200, 1000, 11, 12, 1.0, 0.0, 1.0},
    // No adapter: each byte as it comes.
    {"NoAdapter", AdapterKind::None, 0, 19200, 20, 1, 1, 0.5208333, 0.0, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Models, AdapterRule, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

// An FTDI's timer runs on while no byte comes (it sends a packet of status only each time), so a byte
// after a long silence goes at the next tick of that grid, not a whole timer after it came.
TEST(AdapterRule, FtdiTimerKeepsItsGridWhileIdle)
{
    const auto byteTime = byteTimeAt(19200);
    AdapterModel adapter(AdapterKind::Ftdi, 16, byteTime);
    const Clock::time_point start = Clock::now();
    const Clock::time_point arrival =
        start + std::chrono::milliseconds(1000) + std::chrono::microseconds(3500);
    adapter.advance(arrival);
    adapter.arrive(arrival, 1);
    EXPECT_EQ(adapter.takeRelease(), 0u);
    const auto wait = std::chrono::duration<double, std::milli>(adapter.nextRelease() - arrival).count();
    EXPECT_GT(wait, 0.0);
    EXPECT_LE(wait, 16.0);
    // A full packet goes at once and starts the timer anew.
    adapter.arrive(arrival + byteTime, 61);
    EXPECT_EQ(adapter.takeRelease(), 62u);
    EXPECT_EQ(adapter.nextRelease(), Clock::time_point::max()) << "nothing held";
    adapter.arrive(arrival + byteTime * 2, 1);
    EXPECT_EQ(adapter.nextRelease(), arrival + byteTime + std::chrono::milliseconds(16));
}
} // namespace
