/*
 * Support code for the benchmark programs: child processes and their stop signal, parsing of
 * numbers, statistics over figures, and the scratch directory. Children started with childSetup
 * report to trackChild, which keeps their pids in a small table that onStopSignal walks to kill
 * them. The handler also leaves the signal's number in stopSignal, from which finishBenchmark
 * later forms the exit status. makeScratch comes before linkProgramUnderTest, which puts its link
 * in that directory, and finishBenchmark comes last because it may remove it.
 */
#include "bench/BenchSupport.h"

#include "tools/support/PosixIo.h"
#include "tools/support/ToolSignals.h"
#include "util/Median.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

volatile std::sig_atomic_t stopSignal = 0;

namespace
{
// Children still running: the signal kills them at once, the waits then see them gone, and main reaps
// them and removes the scratch directory.
const int kMaxChildren = 4;
// A slot of 0 is free. The handler reads the table while track may be changing it, so each slot is
// a type that a signal handler can read whole.
volatile std::sig_atomic_t livePids[kMaxChildren] = {0, 0, 0, 0};

// At most kMaxChildren children may run at once: a further pid finds no free slot and is not
// recorded.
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
} // namespace

void onStopSignal(int signal)
{
    // Set before the walk, while trackChild stores the pid before it reads the flag: a signal
    // before the store is seen there, a later one finds the pid here.
    stopSignal = signal;
    for (int i = 0; i < kMaxChildren; ++i)
    {
        if (livePids[i] > 0)
            ::kill(static_cast<pid_t>(livePids[i]), SIGKILL);
    }
}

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

std::string ownDirectory()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating zero, so the length it returned bounds the string.
    const std::string self(path, static_cast<std::size_t>(n));
    const std::string::size_type slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

bool parseUnsigned(const std::string& text, unsigned long max, unsigned& out)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v > max)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

bool parseUnsignedList(const std::string& text, unsigned long max, std::vector<unsigned>& out)
{
    out.clear();
    std::string::size_type pos = 0;
    while (pos <= text.size())
    {
        // The last item ends at the text's end: "8,64" gives 8 from 0 to 1, then 64 from 2 to 4,
        // and pos 5 ends the loop. "8," leaves pos at 2, equal to the size, so the empty item is
        // still parsed and refused.
        const std::string::size_type comma = std::min(text.find(',', pos), text.size());
        unsigned v = 0;
        if (!parseUnsigned(text.substr(pos, comma - pos), max, v))
            return false;
        out.push_back(v);
        pos = comma + 1;
    }
    return !out.empty();
}

bool asksForHelp(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

double secondsSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return medianOfSorted(values);
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double x : values)
        sum += x;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank, counted from 1: p 0.5 of 10 values gives rank 5, index 4. The bounds below
    // keep p 0 at the smallest value.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string spread(const std::vector<double>& values, int digits)
{
    // Needs at least one value, since both iterators are dereferenced.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, median(values), digits, *low, digits, *high);
    return text;
}

std::string loadAverage()
{
    std::string text = readWholeFile("/proc/loadavg");
    // Finds the third space, innermost search first: "0.52 0.58 0.59 1/467 12345" is cut at 14.
    const std::string::size_type cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

void catchStopSignals()
{
    catchToolSignals(onStopSignal);
}

bool makeScratch(const char* program, const std::string& pattern, std::string& scratch)
{
    // mkdtemp writes the chosen name over the pattern, so it gets a writable, terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr)
    {
        std::fprintf(stderr, "%s: cannot make a scratch directory\n", program);
        return false;
    }
    scratch = path.data();
    return true;
}

int finishBenchmark(const char* program, const std::string& scratch, bool keep, bool allRan)
{
    if (keep)
        std::printf("logs kept in %s\n", scratch.c_str());
    else
    {
        // With an error code, a failed removal does not throw and the status stays that of the
        // runs.
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    if (stopSignal != 0)
    {
        std::fprintf(stderr, "%s: interrupted\n", program);
        return 128 + stopSignal;
    }
    return allRan ? 0 : 1;
}

std::string linkProgramUnderTest(const char* program, const std::string& serialtest, const std::string& scratch)
{
    const std::string link = scratch + "/serialtest";
    char resolved[PATH_MAX];
    // A relative link target would be looked up from the scratch directory, so the path is made
    // absolute first.
    if (::realpath(serialtest.c_str(), resolved) == nullptr || ::symlink(resolved, link.c_str()) != 0)
    {
        std::fprintf(stderr, "%s: cannot link %s into %s\n", program, serialtest.c_str(), scratch.c_str());
        return std::string();
    }
    return link;
}
