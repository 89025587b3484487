// How close serialtest comes to the physical limit of a 19200-baud line, and what it costs in CPU.
// For every answer length and device turnaround it starts ecusim paced at 19200 baud, runs a tight
// reference client against it (the best any client can get from this simulator on this machine), then
// serialtest with its dialogue answered, and prints one row of the table. Every child runs under a
// hard time bound and is stopped before the next row; no figure makes the program fail.
#include "chart/RunLogReader.h"
#include "chart/RunLogText.h"
#include "tools/support/PosixIo.h"
#include "tools/support/SimulatorStart.h"
#include "tools/support/ToolSignals.h"
#include "tools/support/Subprocess.h"
#include "util/Median.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// 8N1: ten bits on the wire per byte.
const double kBytesPerSecond = 19200.0 / 10.0;

double secondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// Children still running, so that an interrupted benchmark leaves no process behind: the signal kills
// them at once, the waits then see them gone, and main reaps them and removes the scratch directory.
const int kMaxChildren = 4;
volatile std::sig_atomic_t livePids[kMaxChildren] = {0, 0, 0, 0};
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal)
{
    stopSignal = signal;
    for (int i = 0; i < kMaxChildren; ++i)
    {
        if (livePids[i] > 0)
            ::kill(static_cast<pid_t>(livePids[i]), SIGKILL);
    }
}

void track(pid_t pid, bool alive)
{
    for (int i = 0; i < kMaxChildren; ++i)
    {
        if (alive && livePids[i] == 0)
        {
            livePids[i] = pid;
            return;
        }
        if (!alive && livePids[i] == pid)
        {
            livePids[i] = 0;
            return;
        }
    }
}

void trackChild(pid_t pid, bool alive)
{
    track(pid, alive);
    // A stop signal between fork and track found nothing to kill.
    if (alive && stopSignal != 0)
        ::kill(pid, SIGKILL);
}

// Every child has a hard bound on its life: it dies with the benchmark, even when the benchmark is
// killed outright, and an interrupt kills it at once; its Subprocess stops and reaps it whatever happens.
Subprocess::Setup childSetup(int in, int out, int err, const std::string& cwd)
{
    Subprocess::Setup setup;
    setup.in = in;
    setup.out = out;
    setup.err = err;
    setup.workingDirectory = cwd;
    setup.dieWithParent = true;
    setup.track = trackChild;
    return setup;
}

struct Options
{
    unsigned requests = 300;
    // 0: 64, or the answer length when that is larger. The budget counts the empty reads of a whole
    // answer, and at 19200 baud the polling loop makes about one per two bytes while an answer flows in,
    // so a 255-byte answer would use up 64 long before its last byte arrived.
    unsigned budget = 0;
    std::string command = "D";
    std::vector<unsigned> lengths{8, 64, 255};
    std::vector<unsigned> delays{0, 5};
    std::string ecusim;
    std::string serialtest;
    bool reference = true;
    // serialtest also driven by options (every answer timed), beside the dialogue's run (none timed): this
    // many pairs of runs, the two kinds taking turns, so that a change of the machine's load falls on both.
    unsigned pairs = 2;
    bool keep = false;
};

// One serialtest run: what its log reports, what its progress lines show, what it cost.
struct SerialtestFigures
{
    double reported = 0.0; // packetPerSec from serialtest's log
    double steady = 0.0;   // from the times of its progress lines
    unsigned received = 0;
    unsigned dropped = 0;
    unsigned emptyReads = 0;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    double medianAnswerMs = 0.0; // from the answer-time report, when the run has one
};

struct Row
{
    unsigned length = 0;
    unsigned delayMs = 0;
    SerialtestFigures dialogue; // the six answers on standard input, as an operator runs it
    // The pairs of runs for the answer-timing table: the dialogue's (the first of them is dialogue) and
    // the same by options, every answer timed.
    std::vector<SerialtestFigures> dialogueRuns;
    std::vector<SerialtestFigures> scriptedRuns;
    double referenceRate = 0.0;
    // Medians over the reference client's answers, in ms: request written until the first answer byte,
    // first until last byte, request written until the last byte.
    double firstByteMs = 0.0;
    double spanMs = 0.0;
    double requestToLastMs = 0.0;
    double simulatorCpuShare = 0.0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return medianOfSorted(values);
}

unsigned budgetFor(const Options& options, unsigned length)
{
    return options.budget != 0 ? options.budget : std::max(64u, length);
}

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ownDirectory()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? directoryOf(std::string(path, static_cast<std::size_t>(n))) : std::string(".");
}

std::string absolutePath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool parseList(const char* text, std::vector<unsigned>& out)
{
    out.clear();
    std::string s = text;
    std::string::size_type pos = 0;
    while (pos <= s.size())
    {
        const std::string::size_type comma = std::min(s.find(',', pos), s.size());
        const std::string item = s.substr(pos, comma - pos);
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || errno != 0 || *end != '\0' || v > 100000)
            return false;
        out.push_back(static_cast<unsigned>(v));
        pos = comma + 1;
    }
    return !out.empty();
}

bool parseNumber(const char* text, unsigned& out)
{
    std::vector<unsigned> one;
    if (!parseList(text, one) || one.size() != 1)
        return false;
    out = one[0];
    return true;
}

void usage()
{
    std::fputs(
        "Usage: bench_link [options]\n"
        "  --requests N      requests per run (default 300)\n"
        "  --budget N        serialtest's empty-read budget per answer (default: 64, or the\n"
        "                    answer length when that is larger)\n"
        "  --lengths L,...   answer lengths (default 8,64,255)\n"
        "  --delays MS,...   device turnarounds in ms (default 0,5)\n"
        "  --ecusim PATH     the simulator (default: ../tools/ecusim beside this program)\n"
        "  --serialtest PATH the program under test (default: ../app/serialtest)\n"
        "  --no-reference    skip the reference client\n"
        "  --pairs N         pairs of serialtest runs, by the dialogue and by options (which times every\n"
        "                    answer), taking turns, for the answer-timing table (default 2; 0: none)\n"
        "  --keep            keep the scratch directory with serialtest's logs\n",
        stdout);
}

bool parseOptions(int argc, char** argv, Options& options)
{
    const std::string dir = ownDirectory();
    options.ecusim = dir + "/../tools/ecusim";
    options.serialtest = dir + "/../app/serialtest";
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--no-reference")
        {
            options.reference = false;
            continue;
        }
        if (name == "--keep")
        {
            options.keep = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        bool ok = true;
        if (name == "--requests")
            ok = parseNumber(value, options.requests) && options.requests >= 2;
        else if (name == "--budget")
            ok = parseNumber(value, options.budget);
        else if (name == "--pairs")
            ok = parseNumber(value, options.pairs);
        else if (name == "--lengths")
            ok = parseList(value, options.lengths);
        else if (name == "--delays")
            ok = parseList(value, options.delays);
        else if (name == "--ecusim")
            options.ecusim = value;
        else if (name == "--serialtest")
            options.serialtest = value;
        else
            ok = false;
        if (!ok)
            return false;
    }
    return true;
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
    return ::startSimulator(sim, options.ecusim, args,
                            childSetup(devNull.get(), -1, err.get(), std::string()), device, error);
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
        argv.insert(argv.end(), {"-p", device, "-n", std::to_string(requests), "-c", options.command, "-l",
                                 std::to_string(length), "-w", "0", "-b", budget});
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

std::string loadAverage()
{
    std::string text = readWholeFile("/proc/loadavg");
    const std::string::size_type cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

void printFidelityHeader(const Options& options)
{
    std::printf(
        "Fidelity and cost: serialtest against ecusim --baud 19200, command \"%s\" (%u byte), %u requests "
        "per run, budget %s empty reads; load average before: %s\n\n",
        options.command.c_str(), static_cast<unsigned>(options.command.size()), options.requests,
        options.budget != 0 ? std::to_string(options.budget).c_str()
                            : "64 (or the answer length when larger)",
        loadAverage().c_str());
    std::printf(
        "| L bytes | D ms | packetPerSec Hz (serialtest's report) | steady Hz | ideal Hz | ideal+D Hz | "
        "ratio | ratio steady | loss ms/answer | reference Hz | reference loss ms/answer | received/dropped "
        "| "
        "empty reads/answer | CPU us/request | CPU %% of one core | ecusim CPU %% |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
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

void printFailedRow(const Row& row, const std::string& dir, const std::string& error)
{
    std::printf("| %u | %u | run failed: %s |\n", row.length, row.delayMs, error.c_str());
    const std::string simErr = readWholeFile(dir + "/ecusim.err");
    if (!simErr.empty())
        std::printf("\necusim said: %s\n", simErr.c_str());
    std::fflush(stdout);
}

// What the whole table concludes: serialtest's worst share of a core, and its ratio for 64-byte answers
// with no turnaround (negative when that row was not run).
struct Verdicts
{
    double worstCpuShare = 0.0;
    double ratio64 = -1.0;
};

void printRow(const Options& options, const Row& full, Verdicts& verdicts)
{
    const SerialtestFigures& row = full.dialogue;
    const unsigned c = static_cast<unsigned>(options.command.size());
    const unsigned length = full.length;
    const unsigned delayMs = full.delayMs;
    const double wire = kBytesPerSecond / (c + length);
    const double withTurnaround = 1.0 / ((c + length) / kBytesPerSecond + delayMs / 1000.0);
    const double idealMs = 1000.0 / withTurnaround;
    // Time each answer took beyond its wire time and the turnaround.
    const double lossMs = row.steady > 0.0 ? 1000.0 / row.steady - idealMs : 0.0;
    const double cpuShare = row.wallSeconds > 0.0 ? 100.0 * row.cpuSeconds / row.wallSeconds : 0.0;
    verdicts.worstCpuShare = std::max(verdicts.worstCpuShare, cpuShare);
    const double ratio = row.reported / withTurnaround;
    if (length == 64 && delayMs == 0)
        verdicts.ratio64 = ratio;
    char reference[64] = "- | -";
    if (options.reference)
        std::snprintf(reference, sizeof reference, "%.2f | %.2f", full.referenceRate,
                      1000.0 / full.referenceRate - idealMs);
    std::printf("| %u | %u | %.1f | %.2f | %.2f | %.2f | %.3f | %.3f | %.2f | %s | %u/%u | %.1f | "
                "%.0f | %.2f | "
                "%.1f |\n",
                length, delayMs, row.reported, row.steady, wire, withTurnaround, ratio,
                row.steady / withTurnaround, lossMs, reference, row.received, row.dropped,
                static_cast<double>(row.emptyReads) / options.requests,
                1e6 * row.cpuSeconds / options.requests, cpuShare, full.simulatorCpuShare);
    std::fflush(stdout);
}

// Where the reference client's time goes: a real line would deliver the first answer byte two byte
// times (request and first byte) plus the turnaround after the request, and the rest of the answer
// one byte time apart.
void printReferenceTable(const Options& options, const std::vector<Row>& rows)
{
    const unsigned c = static_cast<unsigned>(options.command.size());
    std::printf("\nThe simulator and the pseudo-terminal as the reference client sees them, medians in ms "
                "(nominal: wire time at 19200 baud plus turnaround)\n\n");
    std::printf(
        "| L bytes | D ms | first byte nominal | first byte measured | span nominal | span measured | "
        "request to last byte nominal | measured | excess |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
    {
        const double byteMs = 1000.0 / kBytesPerSecond;
        const double firstNominal = (c + 1) * byteMs + r.delayMs;
        const double spanNominal = (r.length - 1) * byteMs;
        const double totalNominal = (c + r.length) * byteMs + r.delayMs;
        std::printf("| %u | %u | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %+.3f |\n", r.length, r.delayMs,
                    firstNominal, r.firstByteMs, spanNominal, r.spanMs, totalNominal, r.requestToLastMs,
                    r.requestToLastMs - totalNominal);
    }
}

// A figure over several runs: "median (min-max)".
template <class Figure>
std::string spread(const std::vector<SerialtestFigures>& runs, Figure figure, int digits)
{
    std::vector<double> values;
    for (const SerialtestFigures& run : runs)
        values.push_back(figure(run));
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, median(values), digits, *low, digits, *high);
    return text;
}

// serialtest by options, which times every answer it receives, beside the dialogue's run, which times
// none, against the same simulator, the two kinds taking turns: what the timing costs in rate and CPU.
void printScriptedTable(const Options& options, const std::vector<Row>& rows)
{
    const unsigned c = static_cast<unsigned>(options.command.size());
    std::printf(
        "\nAnswer timing: serialtest by options (every answer timed, the ANSWER TIME report) beside the "
        "dialogue's run (none timed), same simulator, %u pairs taking turns; median (min-max)\n\n",
        options.pairs);
    std::printf("| L bytes | D ms | dialogue ratio | options ratio | dialogue CPU us/request | options CPU "
                "us/request | median answer ms (options) |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& r : rows)
    {
        const double limit = 1.0 / ((c + r.length) / kBytesPerSecond + r.delayMs / 1000.0);
        const auto ratio = [limit](const SerialtestFigures& f) { return f.steady / limit; };
        const auto cpu = [&options](const SerialtestFigures& f)
        { return 1e6 * f.cpuSeconds / options.requests; };
        const auto answerMs = [](const SerialtestFigures& f) { return f.medianAnswerMs; };
        std::printf("| %u | %u | %s | %s | %s | %s | %s |\n", r.length, r.delayMs,
                    spread(r.dialogueRuns, ratio, 3).c_str(), spread(r.scriptedRuns, ratio, 3).c_str(),
                    spread(r.dialogueRuns, cpu, 0).c_str(), spread(r.scriptedRuns, cpu, 0).c_str(),
                    spread(r.scriptedRuns, answerMs, 3).c_str());
    }
}

// What a run costs before and after its requests: start-up, dialogue, reports.
void printStartupCost(const Options& options, const std::string& scratch)
{
    const std::string dir = scratch + "/startup";
    ::mkdir(dir.c_str(), 0755);
    SerialtestFigures row;
    std::string error, device;
    Subprocess sim;
    if (startSimulator(sim, options, 64, 0, dir, device, error) &&
        runSerialtest(device, options, 0, 64, 0, false, dir, row, error))
        std::printf("\n- serialtest with 0 requests (start-up, dialogue, reports): %.1f ms CPU in %.1f ms\n",
                    1000.0 * row.cpuSeconds, 1000.0 * row.wallSeconds);
    else
        std::printf("\n- serialtest with 0 requests: run failed: %s\n", error.c_str());
}

void printSummary(const Verdicts& verdicts)
{
    std::printf("- load average after: %s\n", loadAverage().c_str());
    if (verdicts.ratio64 >= 0.0)
        std::printf("- target fidelity >= 0.98 (64 bytes, no turnaround): %.3f, %s\n", verdicts.ratio64,
                    verdicts.ratio64 >= 0.98 ? "met" : "NOT met");
    std::printf("- target serialtest below 2%% of one core: worst %.2f%%, %s\n", verdicts.worstCpuShare,
                verdicts.worstCpuShare < 2.0 ? "met" : "NOT met");
}

// Every row of the fidelity table, in the order of the options; false when a row could not be run.
bool fidelityTable(const Options& options, const std::string& scratch, std::vector<Row>& rows,
                   Verdicts& verdicts)
{
    bool allRan = true;
    for (unsigned length : options.lengths)
    {
        for (unsigned delayMs : options.delays)
        {
            if (stopSignal != 0)
                break;
            const std::string dir = scratch + "/L" + std::to_string(length) + "-D" + std::to_string(delayMs);
            ::mkdir(dir.c_str(), 0755);
            Row row;
            row.length = length;
            row.delayMs = delayMs;
            std::string error;
            const bool ok = measureRow(options, dir, row, error);
            if (!ok && stopSignal != 0)
                break;
            if (!ok)
            {
                allRan = false;
                printFailedRow(row, dir, error);
                continue;
            }
            rows.push_back(row);
            printRow(options, row, verdicts);
        }
    }
    return allRan;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        usage();
        return 0;
    }
    if (!parseOptions(argc, argv, options))
    {
        usage();
        return 2;
    }
    catchToolSignals(onStopSignal);

    char scratchTemplate[] = "/tmp/serialtest-bench.XXXXXX";
    if (::mkdtemp(scratchTemplate) == nullptr)
    {
        std::fprintf(stderr, "bench_link: cannot make a scratch directory\n");
        return 1;
    }
    const std::string scratch = scratchTemplate;

    printFidelityHeader(options);
    std::vector<Row> rows;
    Verdicts verdicts;
    const bool allRan = fidelityTable(options, scratch, rows, verdicts);
    if (options.reference && !rows.empty())
        printReferenceTable(options, rows);
    if (options.pairs != 0 && !rows.empty())
        printScriptedTable(options, rows);
    if (stopSignal == 0)
        printStartupCost(options, scratch);
    if (stopSignal == 0)
        printSummary(verdicts);

    if (options.keep)
        std::printf("logs kept in %s\n", scratch.c_str());
    else
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    if (stopSignal != 0)
    {
        std::fprintf(stderr, "bench_link: interrupted\n");
        return 128 + stopSignal;
    }
    return allRan ? 0 : 1;
}
