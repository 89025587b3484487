// The link benchmark's runs: the simulator, the reference client and serialtest, each a child under a
// hard time bound.
#include "bench/LinkBench.h"

#include "chart/RunLogReader.h"
#include "chart/RunLogText.h"
#include "tools/support/PosixIo.h"
#include "tools/support/SimulatorStart.h"
#include "tools/support/Subprocess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Starts the simulator and reads the device it names on its first line (bounded).
bool startSimulator(Subprocess& sim, const Options& options, unsigned length, unsigned delayMs,
                    const std::string& dir, std::string& device, std::string& error)
{
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd err(::open((dir + "/ecusim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::vector<std::string> args = {"--baud",    "19200",
                                           "--command", options.command,
                                           "--length",  std::to_string(length),
                                           "--delay",   std::to_string(delayMs)};
    SimulatorStarted started;
    const bool ok = ::startSimulator(sim, options.ecusim, args,
                                     childSetup(devNull.get(), -1, err.get(), std::string()), started);
    device = started.device;
    error = started.error;
    return ok;
}

// The reference client's end of the line: raw, at 19200 baud, emptied.
bool openReferenceLine(const std::string& device, UniqueFd& fd, std::string& error)
{
    fd.reset(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
    {
        error = "reference client cannot open " + device;
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd.get(), &tio) == 0)
    {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        ::tcsetattr(fd.get(), TCSANOW, &tio);
    }
    ::tcflush(fd.get(), TCIFLUSH);
    return true;
}

// One request of the reference client and its whole answer, waiting in poll() for every byte; notes
// when the first byte of the answer arrived.
bool referenceAnswer(int fd, const Options& options, unsigned length, std::vector<char>& answer,
                     Clock::time_point& firstArrived, std::string& error)
{
    if (::write(fd, options.command.data(), options.command.size()) !=
        static_cast<ssize_t>(options.command.size()))
    {
        error = "reference client cannot write";
        return false;
    }
    unsigned got = 0;
    while (got < length)
    {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 2000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
        {
            error = "reference client: no answer within 2 s";
            return false;
        }
        const ssize_t n = ::read(fd, answer.data(), length - got);
        if (n > 0 && got == 0)
            firstArrived = Clock::now();
        if (n > 0)
            got += static_cast<unsigned>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        {
            error = "reference client: the device hung up";
            return false;
        }
    }
    return true;
}

// The best any client can get from the simulator here: it waits in poll() for every byte and sends the
// next request the moment an answer is complete. Its rate is the ceiling that serialtest is held to.
bool runReference(const std::string& device, const Options& options, unsigned length, Row& row,
                  std::string& error)
{
    UniqueFd fd;
    if (!openReferenceLine(device, fd, error))
        return false;
    std::vector<char> answer(std::max(length, 1u));
    Clock::time_point first, last;
    std::vector<double> firstByte, span, requestToLast;
    for (unsigned i = 0; i < options.requests; ++i)
    {
        const Clock::time_point written = Clock::now();
        Clock::time_point firstArrived = written;
        if (!referenceAnswer(fd.get(), options, length, answer, firstArrived, error))
            return false;
        last = Clock::now();
        if (i == 0)
            first = last;
        firstByte.push_back(1000.0 * secondsSince(written, firstArrived));
        span.push_back(1000.0 * secondsSince(firstArrived, last));
        requestToLast.push_back(1000.0 * secondsSince(written, last));
    }
    row.referenceRate = (options.requests - 1) / secondsSince(first, last);
    row.firstByteMs = median(firstByte);
    row.spanMs = median(span);
    row.requestToLastMs = median(requestToLast);
    return true;
}

// The log file the run left in its directory: serialtest-<date>-<time>.txt.
std::string findLog(const std::string& dir)
{
    std::string found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent* e = ::readdir(d))
    {
        const std::string name = e->d_name;
        if (name.rfind("serialtest-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".txt")
            found = dir + "/" + name;
    }
    ::closedir(d);
    return found;
}

bool findNumber(const std::string& text, const char* label, double& value)
{
    const std::string::size_type at = text.rfind(label);
    if (at == std::string::npos)
        return false;
    const char* start = text.c_str() + at + std::strlen(label);
    char* end = nullptr;
    value = std::strtod(start, &end);
    return end != start;
}

// serialtest run from its own directory (a symlink there, so the log lands there too), with the six
// answers and the final ENTER already waiting on standard input, or scripted: the same values as options
// and nothing on standard input; its standard output on outRead.
bool startSerialtest(Subprocess& run, const std::string& device, const Options& options, unsigned requests,
                     unsigned length, bool scripted, const std::string& dir, UniqueFd& outRead,
                     std::string& error)
{
    const std::string program = dir + "/serialtest";
    const std::string target = absolutePath(options.serialtest);
    if (target.empty() || ::symlink(target.c_str(), program.c_str()) != 0)
    {
        error = "cannot link " + options.serialtest + " into " + dir;
        return false;
    }
    // Answers: port, sample count, RT command, RT bytes, time after sending, timeout; then ENTER.
    const std::string budget = std::to_string(budgetFor(options, length));
    const std::string answers = scripted ? std::string()
                                         : device + "\n" + std::to_string(requests) + "\n" + options.command +
                                               "\n" + std::to_string(length) + "\n0\n" + budget + "\n\n";
    std::vector<std::string> argv = {program};
    if (scripted)
        // -v: the progress line per request, which the steady rate is timed by, as in the dialogue.
        argv.insert(argv.end(), {"-p", device, "-n", std::to_string(requests), "-c", options.command, "-l",
                                 std::to_string(length), "-w", "0", "-b", budget, "-v"});
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        error = "pipe failed";
        return false;
    }
    outRead.reset(out[0]);
    UniqueFd outWrite(out[1]);
    // Far below a pipe's capacity: written whole before the program starts.
    if (::write(inWrite.get(), answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
    {
        error = "cannot write the answers";
        return false;
    }
    inWrite.reset();
    UniqueFd err(::open((dir + "/serialtest.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return run.start(program, argv, childSetup(inRead.get(), outWrite.get(), err.get(), dir), error);
}

// The progress line ends in a carriage return and is flushed at once: its arrival marks the end of one
// answer. Reads standard output until it closes (true) or the deadline passes (false).
bool timeProgressLines(int out, Clock::time_point deadline, std::vector<Clock::time_point>& lineTimes)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{out, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        const Clock::time_point now = Clock::now();
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        for (ssize_t k = 0; k < n; ++k)
        {
            if (buffer[k] == '\r')
                lineTimes.push_back(now);
        }
    }
}

// packetPerSec and the counters from the log file the run left, read by the stall chart's reader, and the
// median answer time where the run timed its answers.
bool readRunFigures(const std::string& dir, SerialtestFigures& row, std::string& error)
{
    const std::string path = findLog(dir);
    RunSeries run;
    if (path.empty() || !readRunLog(path, run, error))
    {
        error = "no result report in serialtest's log in " + dir + (error.empty() ? "" : ": " + error);
        return false;
    }
    row.reported = run.answersPerSecond;
    row.received = run.received;
    row.dropped = run.dropped;
    uint64_t emptyReads = 0;
    for (const uint32_t count : run.emptyReads)
        emptyReads += count;
    row.emptyReads = static_cast<unsigned>(emptyReads);
    findNumber(readWholeFile(path), "\t" RUN_LOG_MEDIAN ": ", row.medianAnswerMs);
    return true;
}

// Runs serialtest with its dialogue answered, timing each progress line as it arrives; its CPU and wall
// time, the rate from its log and the steady rate from its progress lines go into row.
bool runSerialtest(const std::string& device, const Options& options, unsigned requests, unsigned length,
                   unsigned delayMs, bool scripted, const std::string& dir, SerialtestFigures& row,
                   std::string& error)
{
    // Generous: every answer may use its whole budget of empty reads, at twice the nominal sleep.
    const double period = (options.command.size() + length) / kBytesPerSecond + delayMs / 1000.0;
    const double bound = 30.0 + 2.0 * requests * (period + budgetFor(options, length) * 0.002 + 0.005);
    Subprocess run;
    UniqueFd out;
    if (!startSerialtest(run, device, options, requests, length, scripted, dir, out, error))
        return false;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(bound * 1000.0));
    std::vector<Clock::time_point> lineTimes;
    lineTimes.reserve(requests);
    const bool ended = timeProgressLines(out.get(), deadline, lineTimes);
    if (!ended || !run.waitUntil(Clock::now() + std::chrono::seconds(5)))
    {
        if (ended)
            run.kill();
        else
            run.stop();
        error = "serialtest did not end within " + std::to_string(static_cast<int>(bound)) + " s";
        return false;
    }
    row.cpuSeconds = run.cpuSeconds();
    row.wallSeconds = run.wallSeconds();
    if (!WIFEXITED(run.waitStatus()) || WEXITSTATUS(run.waitStatus()) != 0)
    {
        error = "serialtest ended abnormally";
        return false;
    }
    if (!readRunFigures(dir, row, error))
        return false;
    if (lineTimes.size() >= 2)
        row.steady = (lineTimes.size() - 1) / secondsSince(lineTimes.front(), lineTimes.back());
    return true;
}
} // namespace

unsigned budgetFor(const Options& options, unsigned length)
{
    return options.budget != 0 ? options.budget : std::max(64u, length);
}

// One row: the simulator for this length and turnaround, the reference client, then serialtest.
bool measureRow(const Options& options, const std::string& dir, Row& row, std::string& error)
{
    std::string device;
    Subprocess sim;
    bool ok = startSimulator(sim, options, row.length, row.delayMs, dir, device, error);
    if (ok && options.reference)
        ok = runReference(device, options, row.length, row, error);
    // Each run in a folder of its own, so each leaves one log there. The dialogue's first run gives the
    // main table's figures; with pairs, the two kinds of run take turns.
    for (unsigned k = 0; ok && k < std::max(options.pairs, 1u); ++k)
    {
        for (const bool scripted : {false, true})
        {
            if (!ok || (scripted && options.pairs == 0))
                break;
            const std::string runDir = dir + (scripted ? "/options-" : "/dialogue-") + std::to_string(k);
            ::mkdir(runDir.c_str(), 0755);
            SerialtestFigures figures;
            ok = runSerialtest(device, options, options.requests, row.length, row.delayMs, scripted, runDir,
                               figures, error);
            (scripted ? row.scriptedRuns : row.dialogueRuns).push_back(figures);
        }
    }
    if (ok)
        row.dialogue = row.dialogueRuns.front();
    sim.stop();
    row.simulatorCpuShare = sim.wallSeconds() > 0.0 ? 100.0 * sim.cpuSeconds() / sim.wallSeconds() : 0.0;
    return ok;
}

bool measureStartup(const Options& options, const std::string& dir, SerialtestFigures& row,
                    std::string& error)
{
    std::string device;
    Subprocess sim;
    return startSimulator(sim, options, 64, 0, dir, device, error) &&
           runSerialtest(device, options, 0, 64, 0, false, dir, row, error);
}
