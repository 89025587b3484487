// What a reader on the pseudo-terminal sees behind each adapter the simulator models, at 19200 and at
// 115200: the answer in bursts of the adapter's size and rhythm, never sooner than its rule allows.
// Judged so that load cannot fail it: a late reader only merges bursts (a read then holds a whole
// number of them), and the typical burst and period are medians.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

struct Read
{
    double ms; // after the request was written
    std::size_t count;
};

// Writes the request and reads the answer as it comes, each read timed, until length bytes came or 5 s
// passed; bytes holds what came.
std::vector<Read> readAnswer(const std::string& device, std::size_t length, std::string& bytes)
{
    std::vector<Read> reads;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return reads;
    const Clock::time_point start = Clock::now();
    if (::write(fd, "D", 1) == 1)
        while (bytes.size() < length && Clock::now() < start + std::chrono::seconds(5))
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            reads.push_back({std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                             static_cast<std::size_t>(n)});
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    ::close(fd);
    return reads;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Case
{
    const char* name;
    const char* adapter;
    unsigned baud;
    std::size_t length;
    double burst;    // bytes the adapter passes on at once (on average, where it varies)
    double periodMs; // between two bursts
    double minEndMs; // the earliest the answer's last byte can come after the request, by the rule
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class AdapterSignature : public ::testing::TestWithParam<Case>
{
};

TEST_P(AdapterSignature, ReaderSeesTheAdaptersBursts)
{
    const Case& c = GetParam();
    Simulator sim(
        {"--baud", std::to_string(c.baud), "--adapter", c.adapter, "--length", std::to_string(c.length)});
    ASSERT_FALSE(sim.device().empty());
    std::string bytes;
    const std::vector<Read> reads = readAnswer(sim.device(), c.length, bytes);
    ASSERT_EQ(bytes.size(), c.length);
    for (std::size_t p = 1; p < bytes.size(); ++p)
        ASSERT_EQ(static_cast<unsigned char>(bytes[p]), p % 256) << "byte " << p << " in order";
    ASSERT_GE(reads.size(), 3u);

    // Between the first burst (which the adapter's phase may cut) and the rest: whole bursts, each
    // within a byte of the adapter's size.
    std::vector<double> sizes, periods;
    for (std::size_t i = 1; i + 1 < reads.size(); ++i)
    {
        const std::size_t n = reads[i].count;
        const double bursts = std::max(1.0, std::round(n / c.burst));
        EXPECT_LE(std::fabs(n - bursts * c.burst), 1.0) << "read " << i << " of " << n << " bytes";
        sizes.push_back(static_cast<double>(n));
        const bool single = bursts == 1.0 && std::round(reads[i - 1].count / c.burst) <= 1.0 && i >= 2;
        if (single)
            periods.push_back(reads[i].ms - reads[i - 1].ms);
    }
    // The typical burst and its period, where the reader kept up: on a busy machine a late reader finds
    // two or more bursts at once (still whole ones, as checked above) and times the single ones late.
    const std::size_t singles = static_cast<std::size_t>(
        std::count_if(sizes.begin(), sizes.end(), [&](double n) { return std::round(n / c.burst) <= 1.0; }));
    if (singles * 4 >= sizes.size() * 3)
    {
        EXPECT_LE(std::fabs(median(sizes) - c.burst), 1.0) << "typical burst";
        ASSERT_FALSE(periods.empty());
        EXPECT_NEAR(median(periods), c.periodMs, std::max(0.25 * c.periodMs, 0.3)) << "typical period";
    }
    // Load only delays bytes: the last never comes before the rule lets it.
    EXPECT_GE(reads.back().ms, c.minEndMs);
    EXPECT_LT(reads.back().ms, c.minEndMs + 1000.0);
    // The closing line counts the answer once the adapter passed on its last byte.
    const std::string err = sim.stop();
    EXPECT_NE(err.find("stopped after 1 requests, 1 answers sent, 0 stray bytes, 0 requests while answering"),
              std::string::npos)
        << err;
}

// A byte takes 10 bits: 0.5208 ms at 19200, 0.0868 ms at 115200; the request's own byte comes first.
const double slow = 0.5208333, fast = 0.0868056;
const Case cases[] = {
    // 30 or 31 bytes each 16 ms; the last when the timer next runs out after the line's last byte.
    {"FtdiAt19200", "ftdi", 19200, 400, 16.0 / slow, 16.0, 401 * slow},
    // Full packets of 62 bytes each 62 byte times; the 8 left wait 16 ms after the last packet.
    {"FtdiAt115200", "ftdi", 115200, 1000, 62, 62 * fast, (1 + 992) * fast + 16.0},
    {"Ch340At19200", "ch340", 19200, 400, 32, 32 * slow, (401 + 3) * slow},
    {"Ch340At115200", "ch340", 115200, 1000, 32, 32 * fast, (1001 + 3) * fast},
    // A 16550 at its trigger level; the rest (4 bytes, 10 at 14) after four character times.
    {"UartAt19200", "uart", 19200, 204, 8, 8 * slow, (205 + 4) * slow},
    {"Uart14At115200", "uart:14", 115200, 1004, 14, 14 * fast, (1005 + 4) * fast},
    // Each 1 ms frame's bytes at its end: 1.92 a frame at 19200, 11.52 at 115200.
    {"UsbFrameAt19200", "usbframe", 19200, 200, 1.0 / slow, 1.0, 201 * slow},
    {"UsbFrameAt115200", "usbframe", 115200, 1000, 1.0 / fast, 1.0, 1001 * fast},
};

INSTANTIATE_TEST_SUITE_P(Models, AdapterSignature, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });
} // namespace
