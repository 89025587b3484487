// How exactly SerialPortHandler::readTimed keeps its time-out on a silent device, how soon it returns
// once the last byte of its count has arrived, and how late serialtest's polling read (one byte at a
// time, a 1 ms sleep after every empty read) notices a byte. The device is a pseudo-terminal whose
// other side this program holds and writes at known times. Prints figures; no figure fails the run.
#include "comm/SerialConfig.h"
#include "comm/SerialPortHandler.h"
#include "tools/support/PosixIo.h"
#include "tools/support/PseudoTerminal.h"
#include "util/Median.h"

#include <wx/init.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Stats
{
    double median = 0.0;
    double p90 = 0.0;
    double mean = 0.0;
    double max = 0.0;
};

Stats statsOf(std::vector<double> values)
{
    Stats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = medianOfSorted(values);
    s.p90 = values[std::min(n - 1, (n * 9 + 9) / 10 - 1)];
    for (double v : values)
        s.mean += v;
    s.mean /= static_cast<double>(n);
    s.max = values.back();
    return s;
}

// The device side of a pseudo-terminal, held open for the whole run and written only when asked.
class DeviceSide
{
public:
    DeviceSide() { terminal.open(std::string(), error); }

    bool ok() const { return terminal.masterFd() >= 0; }
    const std::string& portPath() const { return terminal.devicePath(); }
    bool send(const std::vector<char>& bytes) const
    {
        return writeAll(terminal.masterFd(), std::string(bytes.begin(), bytes.end()),
                        SteadyClock::now() + std::chrono::seconds(1));
    }

private:
    PseudoTerminal terminal;
    std::string error;
};

// Repetitions of one timed read on the silent line: how long each took, how many brought bytes anyway and
// how many returned more than allowed ms after the nominal time-out.
struct SilentReads
{
    std::vector<double> took;
    int stray = 0;
    int late = 0;
};

SilentReads silentReads(SerialPortHandler& handler, unsigned count, int repetitions, int nominal,
                        double allowed)
{
    SilentReads reads;
    std::vector<char> buffer(256);
    for (int r = 0; r < repetitions; ++r)
    {
        const Clock::time_point start = Clock::now();
        const int got = handler.readTimed(buffer.data(), static_cast<int>(count));
        reads.took.push_back(msBetween(start, Clock::now()));
        if (got != 0)
            ++reads.stray;
        if (reads.took.back() - nominal > allowed)
            ++reads.late;
    }
    return reads;
}

// readTimed on a device that never answers: it must return when its time-out has passed, not before
// and not much after. Judged at the 90th percentile: on a shared machine single repetitions can be held
// up by the scheduler, which the worst case and the count of late repetitions show.
bool timeoutTable(SerialPortHandler& handler, double& worstLate)
{
    struct Case
    {
        unsigned count;
        int repetitions;
    };
    const Case cases[] = {{0, 50}, {8, 50}, {100, 30}, {256, 20}};
    const double allowed = 1.5;
    std::printf("\nTime-outs: readTimed on a silent device at 19200 baud, ms (target: within +1.5 ms of the "
                "nominal time-out)\n\n");
    std::printf(
        "| count | nominal | median | 90th pct | max | median-nominal | 90th-nominal | late reps | verdict "
        "|\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    bool met = true;
    for (const Case& c : cases)
    {
        const int nominal = handler.computeTimeout(c.count);
        const SilentReads reads = silentReads(handler, c.count, c.repetitions, nominal, allowed);
        const Stats s = statsOf(reads.took);
        const bool ok = s.p90 - nominal <= allowed && reads.stray == 0;
        met = met && ok;
        worstLate = std::max(worstLate, s.max - nominal);
        // A count of 0 has nothing to wait for: returning at once is the sound answer, not a short wait.
        const char* verdict = reads.stray != 0 ? "bytes on a silent line?"
                              : !ok            ? "late"
                              : c.count == 0   ? "ok (nothing to wait for)"
                                               : "ok";
        std::printf("| %u | %d | %.3f | %.3f | %.3f | %+.3f | %+.3f | %d of %d | %s |\n", c.count, nominal,
                    s.median, s.p90, s.max, s.median - nominal, s.p90 - nominal, reads.late, c.repetitions,
                    verdict);
    }
    return met;
}

// One readTimed(count) that gets count-1 bytes at once and the last one lastAtMs later: the time from
// writing that byte to the device side until readTimed returns. False when the read came back short.
bool lastByteDelay(SerialPortHandler& handler, const DeviceSide& device, unsigned count, int lastAtMs,
                   double& delayMs)
{
    std::vector<char> buffer(256);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(2);
    Clock::time_point lastWritten;
    std::thread writer(
        [&]()
        {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(1));
            device.send(std::vector<char>(count - 1, 'x'));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(lastAtMs));
            lastWritten = Clock::now();
            device.send(std::vector<char>(1, 'y'));
        });
    std::this_thread::sleep_until(start);
    const int got = handler.readTimed(buffer.data(), static_cast<int>(count));
    const Clock::time_point returned = Clock::now();
    writer.join();
    if (got != static_cast<int>(count))
    {
        // Whatever came late must not spill into the next repetition.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        handler.clearReadBuffer();
        return false;
    }
    delayMs = msBetween(lastWritten, returned);
    return true;
}

// readTimed whose last byte arrives well before its time-out: the time from writing that byte to the
// device side until readTimed returns. Judged at the 90th percentile, as above.
bool lastByteTable(SerialPortHandler& handler, const DeviceSide& device, double& worst)
{
    struct Case
    {
        unsigned count;
        int lastAtMs;
        int repetitions;
    };
    const Case cases[] = {{8, 5, 30}, {100, 30, 20}, {256, 80, 15}};
    std::printf("\nReturn after the last byte: readTimed(count) gets count-1 bytes at once and the last one "
                "later, ms (target: within 1 ms)\n\n");
    std::printf(
        "| count | last byte at | time-out | median | mean | 90th pct | max | late reps | verdict |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    bool met = true;
    for (const Case& c : cases)
    {
        std::vector<double> delays;
        int shortReads = 0;
        int late = 0;
        for (int r = 0; r < c.repetitions; ++r)
        {
            double delay = 0.0;
            if (!lastByteDelay(handler, device, c.count, c.lastAtMs, delay))
            {
                ++shortReads;
                continue;
            }
            delays.push_back(delay);
            if (delay > 1.0)
                ++late;
        }
        const Stats s = statsOf(delays);
        const bool ok = shortReads == 0 && s.p90 <= 1.0;
        met = met && ok;
        worst = std::max(worst, s.max);
        std::printf("| %u | %d | %d | %.3f | %.3f | %.3f | %.3f | %d of %d | %s |\n", c.count, c.lastAtMs,
                    handler.computeTimeout(c.count), s.median, s.mean, s.p90, s.max, late, c.repetitions,
                    shortReads != 0 ? "short reads"
                    : ok            ? "ok"
                                    : "late");
    }
    return met;
}

double threadCpuMs()
{
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

// An empty read and its sleep, as the loop does them while it waits; CPU from this thread alone.
struct IdleLoop
{
    Stats round;
    double wallMs = 0.0;
    double cpuMs = 0.0;
};

IdleLoop idleLoop(SerialPortHandler& handler, int rounds)
{
    std::vector<double> took;
    char byte = 0;
    const double cpuBefore = threadCpuMs();
    const Clock::time_point idleStart = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        const Clock::time_point before = Clock::now();
        handler.read(&byte, 1);
        wxThread::Sleep(1);
        took.push_back(msBetween(before, Clock::now()));
    }
    IdleLoop idle;
    idle.wallMs = msBetween(idleStart, Clock::now());
    idle.cpuMs = threadCpuMs() - cpuBefore;
    idle.round = statsOf(took);
    return idle;
}

// One byte written at start + offset while the loop polls from start: the time until the loop has it.
// False when the loop never got it.
bool noticeByte(SerialPortHandler& handler, const DeviceSide& device, Clock::time_point start,
                std::chrono::microseconds offset, double& latencyMs)
{
    Clock::time_point written;
    std::thread writer(
        [&]()
        {
            std::this_thread::sleep_until(start + offset);
            written = Clock::now();
            device.send(std::vector<char>(1, 'z'));
        });
    std::this_thread::sleep_until(start);
    Clock::time_point noticed;
    bool got = false;
    char byte = 0;
    // Bounded: 200 empty reads are far more than the 3.5 ms the byte can be late.
    for (int empty = 0; empty < 200;)
    {
        const int result = handler.read(&byte, 1);
        if (result == 1)
        {
            noticed = Clock::now();
            got = true;
            break;
        }
        if (result < 0)
            break;
        wxThread::Sleep(1);
        ++empty;
    }
    writer.join();
    if (got)
        latencyMs = msBetween(written, noticed);
    return got;
}

// serialtest's read loop: read one byte without waiting; when none was there, sleep 1 ms and try again.
// A byte that arrives just after a read waits out the rest of that sleep: this is the price of the
// sleep, paid once per answer at its last byte (earlier bytes pile up and are read back to back). The
// loop also wakes about once a millisecond while it waits, which is what it costs in CPU.
void pollLoopTable(SerialPortHandler& handler, const DeviceSide& device)
{
    const int idleRounds = 1000;
    const IdleLoop idle = idleLoop(handler, idleRounds);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0.5, 3.5);
    std::vector<double> latencies;
    int lost = 0;
    const int repetitions = 300;
    for (int r = 0; r < repetitions; ++r)
    {
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(1);
        const auto offset = std::chrono::microseconds(static_cast<long long>(phase(random) * 1000.0));
        double latency = 0.0;
        if (noticeByte(handler, device, start, offset, latency))
            latencies.push_back(latency);
        else
            ++lost;
    }
    const Stats latency = statsOf(latencies);

    std::printf("\nThe 1 ms sleep after an empty read (serialtest's polling loop), ms\n\n");
    std::printf("| what | median | mean | 90th pct | max | reps |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    std::printf("| one empty read and its sleep | %.3f | %.3f | %.3f | %.3f | %d |\n", idle.round.median,
                idle.round.mean, idle.round.p90, idle.round.max, idleRounds);
    std::printf("| byte written until the loop has it | %.3f | %.3f | %.3f | %.3f | %d%s |\n", latency.median,
                latency.mean, latency.p90, latency.max, repetitions, lost != 0 ? " (some lost!)" : "");
    // At 19200 baud a 1-byte request and a 64-byte answer take 65 / 1920 s on the wire; the loop adds
    // its mean latency once per answer.
    const double wireMs = 65.0 / 1.92;
    std::printf(
        "\n- latency cost: %.2f ms per answer on average; for \"D\" and 64 bytes that alone caps the ratio "
        "at %.3f (%.2f of %.2f Hz)\n",
        latency.mean, wireMs / (wireMs + latency.mean), 1000.0 / (wireMs + latency.mean), 1000.0 / wireMs);
    std::printf(
        "- CPU cost: %.1f us per empty read and sleep; a loop that only waits uses %.2f%% of one core\n",
        1000.0 * idle.cpuMs / idleRounds, 100.0 * idle.cpuMs / idle.wallMs);
}

} // namespace

int main()
{
    wxInitializer initializer;
    if (!initializer.IsOk())
    {
        std::fputs("bench_timeout: cannot initialise wxWidgets\n", stderr);
        return 1;
    }
    DeviceSide device;
    if (!device.ok())
    {
        std::fputs("bench_timeout: cannot open a pseudo-terminal\n", stderr);
        return 1;
    }
    SerialConfig* config = new SerialConfig();
    config->setPortName(wxString(device.portPath().c_str(), wxConvLibc));
    config->setBaudRate(19200);
    SerialPortHandler handler(config);
    if (!handler.open())
    {
        std::fprintf(stderr, "bench_timeout: cannot open %s\n", device.portPath().c_str());
        return 1;
    }

    double worstLate = 0.0;
    double worstReturn = 0.0;
    const bool timeoutsMet = timeoutTable(handler, worstLate);
    const bool lastByteMet = lastByteTable(handler, device, worstReturn);
    pollLoopTable(handler, device);
    std::printf("\n- target time-outs within +1.5 ms: %s at the 90th percentile; worst repetition %+.3f ms\n",
                timeoutsMet ? "met" : "NOT met", worstLate);
    std::printf(
        "- target return within 1 ms of the last byte: %s at the 90th percentile; worst repetition %.3f ms\n",
        lastByteMet ? "met" : "NOT met", worstReturn);
    return 0;
}
