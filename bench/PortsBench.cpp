// Many ports on one machine: 16 simulators paced at a line rate, each with a serialtest of its own, all at
// once, beside single runs (one serialtest alone) in the same bench run. Per unit the share of the wire
// limit it reached against the single runs', and serialtest's CPU: per request, per port, and for all
// units together as a share of one core. Every child runs under a hard time bound; no figure fails anything.
#include "bench/BenchSupport.h"
#include "tools/support/PosixIo.h"
#include "tools/support/SimulatorStart.h"
#include "tools/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The defaults of a run. The two paths start out empty and are filled in by parseOptions before
// the arguments are read, so an option can still replace them.
struct Options
{
    unsigned units = 16;
    unsigned length = 64;
    std::vector<unsigned> rates{19200, 57600, 115200};
    // The length of every run, in seconds of wire time: its request count follows from the rate.
    unsigned seconds = 5;
    // Single runs per rate, half before the units run together and half after.
    unsigned singles = 4;
    std::string ecusim;
    std::string serialtest;
};

void usage()
{
    std::fputs("Usage: bench_ports [options]\n"
               "  --units N         simulators and serialtest runs at once (default 16)\n"
               "  --length L        answer length in bytes (default 64)\n"
               "  --rates R,...     line rates (default 19200,57600,115200)\n"
               "  --seconds S       wire time of each run (default 5)\n"
               "  --singles N       single runs per rate, half before and half after (default 4)\n"
               "  --ecusim PATH     the simulator (default: ../tools/ecusim beside this program)\n"
               "  --serialtest PATH the program under test (default: ../app/serialtest)\n",
               stdout);
}

// Handles one name with its value and returns false for an unknown name or a value out of range.
// The lower bounds matter later: units and singles are used as list sizes, and measureRate takes
// the first unit without asking whether there is one.
bool parseOne(const std::string& name, const std::string& value, Options& options)
{
    if (name == "--units")
        return parseUnsigned(value, 64, options.units) && options.units >= 1;
    if (name == "--length")
        return parseUnsigned(value, 65536, options.length) && options.length >= 1;
    if (name == "--seconds")
        return parseUnsigned(value, 3600, options.seconds) && options.seconds >= 1;
    if (name == "--singles")
        return parseUnsigned(value, 100, options.singles) && options.singles >= 1;
    if (name == "--rates")
        return parseUnsignedList(value, 10000000, options.rates);
    if (name == "--ecusim")
        options.ecusim = value;
    else if (name == "--serialtest")
        options.serialtest = value;
    else
        return false;
    return true;
}

// Each option here takes a value, so the arguments are read in pairs. With the program's name in
// front, complete pairs make argc odd: two options give 5. An argc of 4 means a name without its
// value; the loop never reaches that last argument, and the final test refuses it.
bool parseOptions(int argc, char** argv, Options& options)
{
    const std::string dir = ownDirectory();
    options.ecusim = dir + "/../tools/ecusim";
    options.serialtest = dir + "/../app/serialtest";
    for (int i = 1; i + 1 < argc; i += 2)
        if (!parseOne(argv[i], argv[i + 1], options))
            return false;
    return argc % 2 == 1;
}

// One unit: its simulator and the folder its serialtest runs in (its log and JSON land there).
struct Unit
{
    Subprocess sim;
    std::string device;
    std::string dir;
};

bool startUnit(Unit& unit, const Options& options, unsigned rate, const std::string& dir, std::string& error)
{
    unit.dir = dir;
    // An existing folder is accepted because the same unit folders are used again for each line
    // rate.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    {
        error = "cannot make " + dir;
        return false;
    }
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Truncated at each start, so after several rates the file holds what the simulator wrote at
    // the latest one.
    UniqueFd err(::open((dir + "/ecusim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    SimulatorStarted started;
    // The simulator is paced at the same rate and answers with the same length that startRun later
    // passes to serialtest. The two must agree, or the share of the wire limit would refer to a
    // different line.
    const bool ok =
        startSimulator(unit.sim, options.ecusim,
                       {"--baud", std::to_string(rate), "--length", std::to_string(options.length)},
                       childSetup(devNull.get(), -1, err.get(), std::string()), started);
    unit.device = started.device;
    error = started.error;
    return ok;
}

// One serialtest run's figures from its JSON result and wait4.
struct RunFigures
{
    // The zeros matter: runTogether leaves them in place for a unit whose run failed, and the
    // tables then show that unit with a share of 0.
    double share = 0.0;
    double limit = 0.0;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    unsigned received = 0;
    unsigned dropped = 0;
};

// A started run together with the path of the result it will write, kept so that finishRun can
// read the file once the process has ended.
struct Running
{
    Subprocess run;
    std::string json;
};

unsigned requestsAt(const Options& options, unsigned rate)
{
    const double exchange = 10.0 * (1 + options.length) / rate;
    return std::max(2u, static_cast<unsigned>(options.seconds / exchange));
}

bool startRun(const Options& options, const std::string& program, const Unit& unit, unsigned rate,
              Running& running, std::string& error)
{
    // The folder is shared by successive runs. Removing the old result first keeps a run that
    // writes none from being credited with the figures of the one before.
    running.json = unit.dir + "/result.json";
    ::unlink(running.json.c_str());
    const std::vector<std::string> argv = {program,
                                           "-p",
                                           unit.device,
                                           "-n",
                                           std::to_string(requestsAt(options, rate)),
                                           "-l",
                                           std::to_string(options.length),
                                           "-r",
                                           std::to_string(rate),
                                           "-j",
                                           running.json};
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    UniqueFd err(::open((unit.dir + "/serialtest.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        0644));
    return running.run.start(program, argv, childSetup(devNull.get(), devNull.get(), err.get(), unit.dir),
                             error);
}

// Collects a started run in three steps: it must end by the deadline, exit normally with status 0,
// and leave a readable result. The figures are filled in only after all three, so on failure they
// keep what the caller put there.
bool finishRun(Running& running, Clock::time_point deadline, RunFigures& figures, std::string& error)
{
    if (!running.run.waitUntil(deadline))
    {
        running.run.stop();
        error = "serialtest did not end in time";
        return false;
    }
    // WEXITSTATUS means something only for a process that exited by itself, so a death by signal
    // has to be ruled out first.
    if (!WIFEXITED(running.run.waitStatus()) || WEXITSTATUS(running.run.waitStatus()) != 0)
    {
        error = "serialtest ended with status " + std::to_string(running.run.exitCode());
        return false;
    }
    // With exceptions turned off, text that is not JSON, including the empty text, gives a
    // discarded value, which is tested below.
    const nlohmann::json doc = nlohmann::json::parse(readWholeFile(running.json), nullptr, false);
    if (doc.is_discarded() || !doc.contains("result"))
    {
        error = "no JSON result from serialtest";
        return false;
    }
    const nlohmann::json& result = doc["result"];
    // Keys that are absent from the result read as 0 instead of ending the benchmark.
    figures.share = result.value("ofWireLimit", 0.0);
    figures.limit = result.value("wireLimitPerSec", 0.0);
    figures.received = result.value("receivedPacketCount", 0u);
    figures.dropped = result.value("droppedPacketCount", 0u);
    figures.cpuSeconds = running.run.cpuSeconds();
    figures.wallSeconds = running.run.wallSeconds();
    return true;
}

// Counts from the moment of the call. The default 5 s of wire time gives 60 + 20 = 80 s.
Clock::time_point runDeadline(const Options& options)
{
    return Clock::now() + std::chrono::seconds(60 + 4 * options.seconds);
}

// The units given, each with its run, all at once; figures in their order (a unit whose run failed has
// none: ok is false).
bool runTogether(const Options& options, const std::string& program, std::vector<std::unique_ptr<Unit>>& units,
                 unsigned rate, std::vector<RunFigures>& figures, double& wallSeconds)
{
    std::vector<Running> runs(units.size());
    bool ok = true;
    const Clock::time_point start = Clock::now();
    // All runs are started before the first one is waited for; waiting inside this loop would turn
    // them into single runs one after the other.
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        std::string error;
        if (!startRun(options, program, *units[i], rate, runs[i], error))
        {
            std::fprintf(stderr, "bench_ports: unit %zu: %s\n", i + 1, error.c_str());
            ok = false;
        }
    }
    // One deadline serves all units. Waiting for them in order therefore does not add up their
    // bounds: if the first uses up the time, the others must have ended by then too.
    const Clock::time_point deadline = runDeadline(options);
    // Sized for every unit in advance, so that figures[i] belongs to units[i] even when some of
    // the runs fail.
    figures.assign(units.size(), RunFigures());
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        std::string error;
        // A unit whose start failed has nothing to wait for, and its error is already printed.
        if (runs[i].run.running() && !finishRun(runs[i], deadline, figures[i], error))
        {
            std::fprintf(stderr, "bench_ports: %u baud, unit %zu: %s\n", rate, i + 1, error.c_str());
            ok = false;
        }
    }
    // Spans from before the first start until the last run is collected. printSummary divides the
    // CPU time of all units by it.
    wallSeconds = secondsSince(start, Clock::now());
    return ok;
}

// The CPU time of a run of no requests (start-up, reports, JSON): taken off each run's CPU per request.
double startupCpu(const std::string& program, const Unit& unit)
{
    // Five short runs with -n 0, of which those that fail are left out. The median keeps one slow
    // start from shifting the amount taken off every other run.
    std::vector<double> cpu;
    for (int i = 0; i < 5; ++i)
    {
        Running running;
        std::string error;
        running.json = unit.dir + "/result.json";
        UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!running.run.start(program, {program, "-p", unit.device, "-n", "0", "-j", running.json},
                               childSetup(devNull.get(), devNull.get(), devNull.get(), unit.dir), error))
            continue;
        RunFigures figures;
        if (finishRun(running, Clock::now() + std::chrono::seconds(30), figures, error))
            cpu.push_back(figures.cpuSeconds);
    }
    return median(cpu);
}

// The measurements of one line rate. singles holds successful runs only, while together has one
// entry per unit once the common run has taken place, with zeros for a unit that failed.
struct RateRow
{
    unsigned rate = 0;
    unsigned requests = 0;
    double limit = 0.0;
    std::vector<RunFigures> singles;
    std::vector<RunFigures> together;
    double togetherWall = 0.0;
};

// Runs one unit alone through the same code as the common run, so that both are measured alike.
// The unit is chosen by the number of successes so far: four singles with 16 units use units 1 to
// 4, and after a failure the next call takes the same unit again.
bool singleRun(const Options& options, const std::string& program, std::vector<std::unique_ptr<Unit>>& units,
               RateRow& row)
{
    std::vector<std::unique_ptr<Unit>> one;
    one.push_back(std::move(units[row.singles.size() % units.size()]));
    std::vector<RunFigures> figures;
    double wall = 0.0;
    const bool ok = runTogether(options, program, one, row.rate, figures, wall);
    // The unit must go back to its place before the push_back below, since that changes
    // row.singles.size() and with it the index.
    units[row.singles.size() % units.size()] = std::move(one[0]);
    if (ok)
        row.singles.push_back(figures[0]);
    return ok;
}

// Measures one rate in the order simulators, start-up cost, first half of the singles, common run,
// second half. It gives up as soon as one simulator does not start; a failed serialtest run only
// turns the result false and the rest still goes ahead.
bool measureRate(const Options& options, const std::string& program, const std::string& scratch,
                 unsigned rate, double& startup, RateRow& row)
{
    row.rate = rate;
    row.requests = requestsAt(options, rate);
    std::vector<std::unique_ptr<Unit>> units;
    bool ok = true;
    for (unsigned i = 0; i < options.units; ++i)
    {
        units.push_back(std::make_unique<Unit>());
        std::string error;
        if (!startUnit(*units.back(), options, rate, scratch + "/unit" + std::to_string(i + 1), error))
        {
            std::fprintf(stderr, "bench_ports: %u baud, simulator %u: %s\n", rate, i + 1, error.c_str());
            return false;
        }
    }
    // startup belongs to main and is carried from rate to rate. Zero means not yet measured, so
    // normally the first rate pays for the measurement and the later ones reuse it.
    if (startup == 0.0)
        startup = startupCpu(program, *units[0]);
    // The singles stand on both sides of the common run, so that a slow change in the machine's
    // load touches both kinds. An odd count puts the extra one first: 5 gives 3 and 2. The call
    // stands before && ok so that it still runs after an earlier failure.
    for (unsigned i = 0; i < (options.singles + 1) / 2 && stopSignal == 0; ++i)
        ok = singleRun(options, program, units, row) && ok;
    ok = runTogether(options, program, units, rate, row.together, row.togetherWall) && ok;
    for (unsigned i = (options.singles + 1) / 2; i < options.singles && stopSignal == 0; ++i)
        ok = singleRun(options, program, units, row) && ok;
    // A failed unit reports a limit of 0, so the largest value is that of a unit that worked.
    for (const RunFigures& f : row.together)
        row.limit = std::max(row.limit, f.limit);
    return ok;
}

// The CPU time above the start-up cost, spread over the requests planned, not the answers
// received. With 30 ms used, 12 ms for start-up and 147 requests it is 122 us. A run that used
// less than the median start-up counts as 0, not as negative.
double cpuUsPerRequest(const RunFigures& f, double startup, unsigned requests)
{
    return std::max(0.0, f.cpuSeconds - startup) / requests * 1e6;
}

void printUnits(const RateRow& row, double startup)
{
    std::vector<double> singleShares;
    for (const RunFigures& f : row.singles)
        singleShares.push_back(f.share);
    // Each unit is compared with the median of the single runs: a share of 0.9750 against 0.9790
    // prints as -0.0040. A failed unit has share 0 and shows the whole reference as its loss.
    const double reference = median(singleShares);
    std::printf("\n### %u baud: %u requests per run, wire limit %.2f /s; single runs' share %s\n\n", row.rate,
                row.requests, row.limit, spread(singleShares, 4).c_str());
    std::printf("| unit | share of the wire limit | against the single runs | received/dropped | CPU us/request "
                "| CPU %% of one core |\n|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < row.together.size(); ++i)
    {
        const RunFigures& f = row.together[i];
        std::printf("| %zu | %.4f | %+.4f | %u/%u | %.0f | %.2f |\n", i + 1, f.share, f.share - reference,
                    f.received, f.dropped, cpuUsPerRequest(f, startup, row.requests),
                    f.wallSeconds > 0 ? 100.0 * f.cpuSeconds / f.wallSeconds : 0.0);
    }
}

void printSummary(const std::vector<RateRow>& rows, double startup)
{
    std::printf("\n## Summary\n\n| rate | single share | units' share (min-max) | largest difference | "
                "single CPU us/request | units' CPU us/request | CPU %% of one core per port | all units, %% "
                "of one core | target |\n|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const RateRow& row : rows)
    {
        // cpu has the start-up cost taken off, but perPort and total do not: those describe what
        // the processes really used.
        std::vector<double> single, singleCpu, shares, cpu, perPort;
        for (const RunFigures& f : row.singles)
        {
            single.push_back(f.share);
            singleCpu.push_back(cpuUsPerRequest(f, startup, row.requests));
        }
        double worst = 0.0;
        double total = 0.0;
        for (const RunFigures& f : row.together)
        {
            shares.push_back(f.share);
            cpu.push_back(cpuUsPerRequest(f, startup, row.requests));
            perPort.push_back(f.wallSeconds > 0 ? 100.0 * f.cpuSeconds / f.wallSeconds : 0.0);
            // The largest distance in either direction counts, so a unit that does better than the
            // single runs also moves this figure. A failed unit, with share 0, moves it by the
            // full median and the target is missed.
            worst = std::max(worst, std::fabs(f.share - median(single)));
            total += f.cpuSeconds;
        }
        // The CPU of all units over the wall time they shared, as a percentage of one core: 16
        // units with 0.05 s each in 5.5 s make 14.5. Adding the per-port percentages would not
        // give the same, because each of those uses its own run's wall time.
        const double allCores = row.togetherWall > 0 ? 100.0 * total / row.togetherWall : 0.0;
        // The target is defined for 16 units, so a run with a smaller --units prints NOT met
        // whatever its figures. That also covers a rate whose simulators did not start, where
        // worst and allCores are both 0.
        const bool met = worst <= 0.005 && allCores < 25.0 && row.together.size() >= 16;
        std::printf("| %u | %.4f | %s | %.4f | %.0f | %s | %s | %.1f | %s |\n", row.rate, median(single),
                    spread(shares, 4).c_str(), worst, median(singleCpu), spread(cpu, 0).c_str(),
                    spread(perPort, 2).c_str(), allCores, met ? "met" : "NOT met");
    }
    std::printf("\nTarget: 16 units, each within 0.005 of the single runs' share (median), serialtest's CPU "
                "for all of them under 25%% of one core.\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string scratch;
    int status = 0;
    if (!startBenchmark(argc, argv, parseOptions, usage, "bench_ports", "/tmp/serialtest-bench-ports.XXXXXX",
                        options, scratch, status))
        return status;
    const std::string program = linkProgramUnderTest("bench_ports", options.serialtest, scratch);
    if (program.empty())
        return 1;
    bool allRan = true;
    const std::string loadBefore = loadAverage();
    std::vector<RateRow> rows;
    double startup = 0.0;
    for (const unsigned rate : options.rates)
    {
        if (stopSignal != 0)
            break;
        RateRow row;
        // measureRate stands before && allRan so that an earlier failure does not skip the
        // remaining rates.
        allRan = measureRate(options, program, scratch, rate, startup, row) && allRan;
        // Kept even when the rate failed, so the report has a row for each rate that was begun,
        // filled as far as the measurement got.
        rows.push_back(row);
    }
    std::printf("## %u units at once: serialtest -n N -l %u -r RATE -j FILE each against an ecusim --baud "
                "RATE --length %u of its own, beside single runs\n\n",
                options.units, options.length, options.length);
    std::printf("load average before: %s, after: %s; %ld processors; start-up CPU of a run of no requests: "
                "%.1f ms (taken off the CPU per request)\n",
                loadBefore.c_str(), loadAverage().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), startup * 1000.0);
    for (const RateRow& row : rows)
        printUnits(row, startup);
    printSummary(rows, startup);
    // There is no option here to keep the scratch directory, hence the fixed false. Missed targets
    // do not enter allRan.
    return finishBenchmark("bench_ports", scratch, false, allRan);
}
