// A long run's memory and outputs: serialtest by options against the unpaced simulator on a
// pseudo-terminal for a fixed time with every output (JSON result, chart, CSV, metrics, log) and intervals
// of a given length, its resident memory sampled every second from outside, its peak (outputs written
// included) from wait4, and the sizes of its outputs, beside the targets (peak under 48 MB, JSON under
// 2 MB, whatever the run's length and interval). Prints one Markdown report; no figure fails anything.
#include "bench/BenchSupport.h"
#include "tools/support/PosixIo.h"
#include "tools/support/SimulatorStart.h"
#include "tools/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <fcntl.h>

namespace
{
// parse changes seconds, intervalMs and keep. sampleEvery and the two program paths have no
// option, so they hold these defaults, and the paths are resolved from this program's own
// directory, not from the caller's working directory.
struct Options
{
    unsigned seconds = 150;
    unsigned sampleEvery = 1;
    unsigned intervalMs = 1000;
    bool keep = false;
    std::string ecusim = ownDirectory() + "/../tools/ecusim";
    std::string serialtest = ownDirectory() + "/../app/serialtest";
};

void usage()
{
    std::puts("Usage: bench_longrun [--seconds N] [--interval MS] [--keep]\n"
              "Runs serialtest --duration N (default 150) --interval MS (default 1000) with every output\n"
              "against the unpaced simulator and reports its resident memory over the run, its peak, and\n"
              "the sizes of its JSON result, chart, CSV, metrics and log.");
}

// Accepts --seconds from 1 to 86400 and --interval from 1 to 3600000, both as whole numbers. An
// option that needs a value but stands last on the line fails its i + 1 < argc test and falls
// through to the final else, so it is refused just like an unknown name.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--keep")
            options.keep = true;
        else if (arg == "--interval" && i + 1 < argc)
        {
            if (!parseUnsigned(argv[++i], 3600000, options.intervalMs) || options.intervalMs == 0)
                return false;
        }
        else if (arg == "--seconds" && i + 1 < argc)
        {
            if (!parseUnsigned(argv[++i], 86400, options.seconds) || options.seconds == 0)
                return false;
        }
        else
            return false;
    }
    return true;
}

// VmRSS of a process in KiB; -1 when it cannot be read (the process has ended).
long residentKiB(pid_t pid)
{
    // The status file is text with one field per line. The prefix test picks the line such as
    // "VmRSS:     11384 kB"; cutting 6 characters leaves "     11384 kB", from which stol skips
    // the blanks and stops at the unit, giving 11384.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Returns -1 rather than 0 for a file that cannot be examined, so the report tells an output that
// was never written from one that is empty.
long long fileBytes(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One reading: the time since serialtest was started, and its resident memory, or -1 when that
// could not be read. The evaluation after the run skips the -1 entries.
struct Sample
{
    double seconds;
    long rssKiB;
};
} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string scratch;
    int status = 0;
    if (!startBenchmark(argc, argv, parse, usage, "bench_longrun", "/tmp/bench-longrun-XXXXXX", options,
                        scratch, status))
        return status;
    std::string error;
    SimulatorStarted started;
    Subprocess sim;
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // No --baud is passed, which is what leaves the simulator unpaced. It must be up before
    // serialtest's arguments are built, because the device path among them comes from started.
    if (!startSimulator(sim, options.ecusim, {}, childSetup(devNull.get(), -1, devNull.get(), std::string()),
                        started))
    {
        std::fprintf(stderr, "bench_longrun: %s\n", started.error.c_str());
        return finishBenchmark("bench_longrun", scratch, options.keep, false);
    }
    const std::string& device = started.device;
    // serialtest is started through a link in the scratch directory so that its log lands there,
    // where the search after the run looks for it.
    const std::string program = scratch + "/serialtest";
    ::symlink(options.serialtest.c_str(), program.c_str());
    const std::string json = scratch + "/run.json";
    const std::string svg = scratch + "/run.svg";
    const std::string csv = scratch + "/run.csv";
    const std::string metrics = scratch + "/run.prom";
    const std::vector<std::string> args = {program,
                                           "-p",
                                           device,
                                           "--duration",
                                           std::to_string(options.seconds),
                                           "--interval",
                                           std::to_string(options.intervalMs) + "ms",
                                           "-j",
                                           json,
                                           "-s",
                                           svg,
                                           "--csv",
                                           csv,
                                           "--metrics",
                                           metrics,
                                           "-q"};
    UniqueFd err(
        ::open((scratch + "/serialtest.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    UniqueFd out(
        ::open((scratch + "/serialtest.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Subprocess run;
    // Taken before serialtest starts, so that the figure shows what else the machine was doing and
    // not the run's own load.
    const std::string load = loadAverage();
    if (!run.start(program, args, childSetup(devNull.get(), out.get(), err.get(), scratch), error))
    {
        std::fprintf(stderr, "bench_longrun: %s\n", error.c_str());
        return finishBenchmark("bench_longrun", scratch, options.keep, false);
    }
    const Clock::time_point start = Clock::now();
    std::vector<Sample> samples;
    // Two minutes on top of the requested duration, for start-up and for writing the outputs: the
    // default 150 s gives a bound of 270 s.
    const Clock::time_point bound = start + std::chrono::seconds(options.seconds + 120);
    // waitUntil does the pacing. It holds the loop for one second or until serialtest ends, and
    // only a wait that ran out leads to a sample. The run's end therefore breaks the loop at once,
    // without a reading of a finished process.
    while (!run.waitUntil(Clock::now() + std::chrono::seconds(options.sampleEvery)) && Clock::now() < bound &&
           stopSignal == 0)
        samples.push_back({secondsSince(start, Clock::now()), residentKiB(run.id())});
    // The loop can also end at the time bound or on a signal, with serialtest still going, so it
    // is stopped here on every path. The simulator goes second, so that serialtest does not lose
    // its device while it is still working.
    run.stop();
    sim.stop();
    const bool ran = run.exitCode() == 0;

    // -1 stands for no reading. The first 20 seconds count as warm-up: at20 is the first valid
    // sample at or after that moment, and highest is taken from that sample onwards, so the growth
    // printed from the two cannot be negative. With 11000 at 20 s, 11400 at 60 s and 11200 at the
    // end, the growth is 400, not 200.
    long at20 = -1, last = -1, highest = -1;
    for (const Sample& s : samples)
    {
        if (s.rssKiB < 0)
            continue;
        if (at20 < 0 && s.seconds >= 20)
            at20 = s.rssKiB;
        if (s.seconds >= 20)
            highest = std::max(highest, s.rssKiB);
        last = s.rssKiB;
    }
    unsigned long long received = 0, sent = 0;
    std::size_t intervals = 0, entries = 0;
    // A result file that is absent or not valid JSON makes parse throw. The counts then stay 0 and
    // the report is still printed, with the exit status beside them.
    try
    {
        std::ifstream in(json);
        const nlohmann::json doc = nlohmann::json::parse(in);
        received = doc["result"]["receivedPacketCount"].get<unsigned long long>();
        sent = doc["requestsSent"].get<unsigned long long>();
        // The document may state its own number of intervals. That number is preferred, and the
        // length of the array is printed separately as entries, since the two can differ.
        intervals =
            doc.contains("intervalCount") ? doc["intervalCount"].get<std::size_t>() : doc["intervals"].size();
        entries = doc["intervals"].size();
    }
    catch (const std::exception&)
    {
    }
    // The run's log: the one serialtest-*.txt in the scratch directory.
    std::string log;
    // The shell expands the pattern, and only the first line of the listing is read. With no match
    // nothing is printed, log stays empty and its size is reported as -1.
    const std::string command = "ls " + scratch + "/serialtest-*.txt 2>/dev/null";
    if (std::FILE* p = ::popen(command.c_str(), "r"))
    {
        char line[4096];
        if (std::fgets(line, sizeof line, p) != nullptr)
        {
            log = line;
            // fgets keeps the newline, which would otherwise become part of the path given to
            // stat.
            log.erase(log.find_last_not_of('\n') + 1);
        }
        ::pclose(p);
    }
    std::printf("## Long run: %u s unpaced against ecusim on a pseudo-terminal, intervals of %u ms\n\n",
                options.seconds, options.intervalMs);
    std::printf("load average before: %s; after: %s\n\n", load.c_str(), loadAverage().c_str());
    std::printf("| figure | value |\n|---|---:|\n");
    std::printf("| exit status | %d |\n", run.exitCode());
    std::printf("| requests sent | %llu |\n| answers received | %llu |\n| intervals | %zu |\n", sent,
                received, intervals);
    std::printf("| entries of the JSON's intervals | %zu |\n", entries);
    // Uses serialtest's CPU time alone, without the simulator's: 3 s of CPU over 60000 requests is
    // 50.0 us. With no requests counted it prints 0.0 instead of dividing by zero.
    std::printf("| CPU us/request | %.1f |\n",
                sent != 0 ? run.cpuSeconds() * 1e6 / static_cast<double>(sent) : 0.0);
    std::printf("| RSS at 20 s, KiB | %ld |\n| RSS at the last sample, KiB | %ld |\n", at20, last);
    // A run shorter than 20 s has no reading to compare with, and shows -1 here.
    std::printf("| RSS growth after 20 s (highest sample less the one at 20 s), KiB | %ld |\n",
                highest >= 0 && at20 >= 0 ? highest - at20 : -1);
    std::printf("| peak RSS, outputs written included (wait4), KiB (target: under 49,152) | %ld |\n",
                run.maxRssKiB());
    std::printf("| JSON bytes (target: under 2,097,152) | %lld |\n| chart bytes | %lld |\n", fileBytes(json),
                fileBytes(svg));
    std::printf("| CSV bytes | %lld |\n| metrics bytes | %lld |\n| log bytes | %lld |\n\n", fileBytes(csv),
                fileBytes(metrics), log.empty() ? -1LL : fileBytes(log));
    std::printf("RSS over time (KiB), every 10th sample:\n\n| s | RSS KiB |\n|---:|---:|\n");
    // Samples are about one second apart, so a step of 10 gives a row for roughly every 10
    // seconds.
    for (std::size_t i = 0; i < samples.size(); i += 10)
        std::printf("| %.0f | %ld |\n", samples[i].seconds, samples[i].rssKiB);
    // The result depends on serialtest's exit code alone; a missed memory or size target does not
    // change it.
    return finishBenchmark("bench_longrun", scratch, options.keep, ran);
}
