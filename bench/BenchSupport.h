#pragma once

// What the benchmarks that run serialtest and ecusim share: their children under a hard bound, killed at
// once by a stop signal; where they find the programs; their numbers on the command line; the statistics
// of their figures; the scratch directory from start to end.
#include "tools/support/Subprocess.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// The stop signal that came (0: none). Its handler kills the children still running at once, so that an
// interrupted benchmark leaves no process behind.
extern volatile std::sig_atomic_t stopSignal;
void onStopSignal(int signal);

// Every child has a hard bound on its life: it dies with the benchmark, even when the benchmark is
// killed outright, and an interrupt kills it at once; its Subprocess stops and reaps it whatever happens.
Subprocess::Setup childSetup(int in, int out, int err, const std::string& cwd);

// The folder of this program ("." when it cannot be told): the programs it runs are found from there.
std::string ownDirectory();

// A decimal number no larger than max, and a comma-separated list of them (never empty).
bool parseUnsigned(const std::string& text, unsigned long max, unsigned& out);
bool parseUnsignedList(const std::string& text, unsigned long max, std::vector<unsigned>& out);

// True when the first argument asks for the usage.
bool asksForHelp(int argc, char** argv);

double secondsSince(Clock::time_point start, Clock::time_point end);
double median(std::vector<double> values);
double mean(const std::vector<double>& values);
// The smallest value with at least the share p of all values at or below it; 0 for none.
double percentile(std::vector<double> values, double p);
// A figure over several runs: "median (min-max)" with digits decimals.
std::string spread(const std::vector<double>& values, int digits);
// The first three fields of /proc/loadavg.
std::string loadAverage();

// The stop signals of the benchmark, to onStopSignal.
void catchStopSignals();
// A fresh directory from pattern (ending in XXXXXX); false, with a message naming program, when none.
bool makeScratch(const char* program, const std::string& pattern, std::string& scratch);

// The serialtest under test as scratch/serialtest, a link to the build given; empty, with a message naming
// program, when it cannot be linked.
std::string linkProgramUnderTest(const char* program, const std::string& serialtest, const std::string& scratch);

// The start of a benchmark: the usage on --help or -h (status 0) or on options parse refuses (status 2),
// else the stop signals caught and a fresh scratch directory from pattern (status 1 when there is none).
// True when the benchmark is to run; otherwise false with status set.
template <class Options>
bool startBenchmark(int argc, char** argv, bool (*parse)(int, char**, Options&), void (*usage)(),
                    const char* program, const std::string& pattern, Options& options, std::string& scratch,
                    int& status)
{
    if (asksForHelp(argc, argv) || !parse(argc, argv, options))
    {
        usage();
        status = asksForHelp(argc, argv) ? 0 : 2;
        return false;
    }
    catchStopSignals();
    status = 1;
    return makeScratch(program, pattern, scratch);
}

// Removes scratch unless kept and gives the benchmark's status: 128 plus the stop signal after an
// interrupt, otherwise 0 when every run ran.
int finishBenchmark(const char* program, const std::string& scratch, bool keep, bool allRan);
