// The two readers of serialtest side by side: the sleeping reader (1 ms sleep after every read that finds
// nothing, the dialogue's) and the prompt reader (a wait in the serial layer for the rest of the answer,
// up to 1 ms, scripted runs' default). For each line rate it starts ecusim paced at that rate and runs
// serialtest by options with each reader, the two taking turns, and prints the share of the wire limit
// each reached and the CPU each used per request. Then, on a pseudo-terminal of its own, how long after a
// byte arrives each reader has it. Every child runs under a hard time bound; no figure fails anything.
#include "bench/BenchSupport.h"
#include "serial/SerialPort.h"
#include "tools/support/PosixIo.h"
#include "tools/support/PseudoTerminal.h"
#include "tools/support/SimulatorStart.h"
#include "tools/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// The position in this list is the reader's number throughout: runs, latency and cpuPerByte are
// indexed by it, main takes 0 as the prompt reader, and the targets compare 0 with 1. The words
// are also the values passed to --reader, so neither order nor spelling can change alone.
const char* const readers[] = {"prompt", "sleep"};

// The defaults of a run. The two paths are empty until parseOptions sets them, which it does
// before reading the arguments.
struct Options
{
    unsigned requests = 300;
    unsigned length = 64;
    std::vector<unsigned> rates{19200, 57600, 115200};
    // Pairs of runs per rate, one with each reader, their order alternating from pair to pair.
    unsigned pairs = 3;
    unsigned latencyReps = 300;
    std::string ecusim;
    std::string serialtest;
};

// Counts and line rates: none above 10000000.
bool parseUnsigned(const std::string& text, unsigned& out)
{
    // The leading :: is needed: this two-argument function hides the shared one of the same name
    // inside the namespace, and an unqualified call with three arguments would not find it.
    return ::parseUnsigned(text, 10000000, out);
}

void usage()
{
    std::fputs("Usage: bench_reader [options]\n"
               "  --requests N      requests per run (default 300)\n"
               "  --length L        answer length in bytes (default 64)\n"
               "  --rates R,...     line rates (default 19200,57600,115200)\n"
               "  --pairs N         runs per reader and rate, the readers taking turns (default 3)\n"
               "  --latency-reps N  bytes timed per reader on the pseudo-terminal (default 300)\n"
               "  --ecusim PATH     the simulator (default: ../tools/ecusim beside this program)\n"
               "  --serialtest PATH the program under test (default: ../app/serialtest)\n",
               stdout);
}

// Reads the arguments as pairs of name and value, since no option stands alone. The lower bounds
// keep later divisions sound, as the number of requests is a divisor in measureRun and in the
// table. An odd argc means complete pairs; otherwise a name was left without its value, which the
// loop skips and the last line refuses.
bool parseOptions(int argc, char** argv, Options& options)
{
    const std::string dir = ownDirectory();
    options.ecusim = dir + "/../tools/ecusim";
    options.serialtest = dir + "/../app/serialtest";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        bool ok = true;
        if (name == "--requests")
            ok = parseUnsigned(value, options.requests) && options.requests >= 2;
        else if (name == "--length")
            ok = parseUnsigned(value, options.length) && options.length >= 1;
        else if (name == "--pairs")
            ok = parseUnsigned(value, options.pairs) && options.pairs >= 1;
        else if (name == "--latency-reps")
            ok = parseUnsigned(value, options.latencyReps);
        else if (name == "--ecusim")
            options.ecusim = value;
        else if (name == "--serialtest")
            options.serialtest = value;
        else if (name == "--rates")
            ok = parseUnsignedList(value, 10000000, options.rates);
        else
            ok = false;
        if (!ok)
            return false;
    }
    return argc % 2 == 1;
}

// Starts a simulator paced at the given rate and hands back its device path. The call inside has
// five arguments where this function has six, so it reaches the shared startSimulator and not this
// one again.
bool startSimulator(Subprocess& sim, const Options& options, unsigned rate, const std::string& dir,
                    std::string& device, std::string& error)
{
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd err(::open((dir + "/ecusim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    SimulatorStarted started;
    const bool ok = startSimulator(
        sim, options.ecusim, {"--baud", std::to_string(rate), "--length", std::to_string(options.length)},
        childSetup(devNull.get(), -1, err.get(), std::string()), started);
    device = started.device;
    error = started.error;
    return ok;
}

// One serialtest run by options; its JSON result and its CPU time.
struct RunFigures
{
    // The figures that stand for one run in the tables. cpuSeconds is the whole process, start-up
    // included; whoever prints it per request takes the start-up off.
    double share = 0.0;
    double limit = 0.0;
    double cpuSeconds = 0.0;
    double emptyReadsPerAnswer = 0.0;
    double medianAnswerMs = 0.0;
    unsigned dropped = 0;
};

// serialtest from a symlink in the scratch directory, so that its log lands there, bounded in time.
bool runSerialtest(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                   double boundSeconds, Subprocess& run, std::string& error)
{
    // The list starts with the program itself, as the child's argv[0], followed by the caller's
    // options.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    UniqueFd err(::open((dir + "/serialtest.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!run.start(program, argv, childSetup(devNull.get(), devNull.get(), err.get(), dir), error))
        return false;
    // The bound is given in seconds with a fraction and converted to whole milliseconds, so 127.1
    // becomes 127100.
    if (!run.waitUntil(Clock::now() + std::chrono::milliseconds(static_cast<long long>(boundSeconds * 1000))))
    {
        run.stop();
        error = "serialtest did not end within " + std::to_string(static_cast<int>(boundSeconds)) + " s";
        return false;
    }
    // Only a normal exit with status 0 counts; a process ended by a signal fails the first test.
    // The start of serialtest's error output, at most 300 characters, goes into the message,
    // because the next run truncates that file.
    if (!WIFEXITED(run.waitStatus()) || WEXITSTATUS(run.waitStatus()) != 0)
    {
        error = "serialtest ended with status " + std::to_string(run.exitCode()) + ": " +
                readWholeFile(dir + "/serialtest.err").substr(0, 300);
        return false;
    }
    return true;
}

// Runs serialtest once with the named reader and takes its figures from the JSON result and the
// process's CPU time. The command lines for the two readers differ in the value of --reader alone,
// which is what makes the runs comparable.
bool measureRun(const Options& options, const std::string& program, const std::string& dir,
                const std::string& device, unsigned rate, const char* reader, RunFigures& figures,
                std::string& error)
{
    const std::string json = dir + "/result.json";
    const double wire = 10.0 * (1 + options.length) / rate;
    // The bound grows with the work: twice the requests times the wire time plus a fixed allowance
    // for each, and 30 s on top. With the defaults at 19200 baud that is 30 + 600 * (0.0339 +
    // 0.128), about 127 s; at 115200 baud it is about 110 s.
    const double bound = 30.0 + 2.0 * options.requests * (wire + 0.128);
    Subprocess run;
    if (!runSerialtest(program, dir,
                       {"-p", device, "-n", std::to_string(options.requests), "-l",
                        std::to_string(options.length), "-r", std::to_string(rate), "--reader", reader, "-j",
                        json},
                       bound, run, error))
        return false;
    // Parsing without exceptions: a missing or broken file gives a discarded value, which becomes
    // an ordinary error for this run.
    const nlohmann::json doc = nlohmann::json::parse(readWholeFile(json), nullptr, false);
    if (doc.is_discarded() || !doc.contains("result"))
    {
        error = "no JSON result from serialtest";
        return false;
    }
    figures.share = doc["result"]["ofWireLimit"].get<double>();
    figures.limit = doc["result"]["wireLimitPerSec"].get<double>();
    figures.dropped = doc["result"]["droppedPacketCount"].get<unsigned>();
    // The sum of empty reads over the whole run is divided by the requests asked for, so dropped
    // answers stay in the average.
    figures.emptyReadsPerAnswer = doc["result"]["emptyReadSum"].get<double>() / options.requests;
    figures.medianAnswerMs = doc["answerTime"].value("medianMs", 0.0);
    figures.cpuSeconds = run.cpuSeconds();
    return true;
}

// The CPU time of a run of no requests (start-up, reports, JSON): taken off each run's CPU time.
double startupCpu(const std::string& program, const std::string& dir, const std::string& device)
{
    // The median of up to five runs with -n 0; failed ones are left out, and their errors are not
    // reported.
    std::vector<double> cpu;
    for (int i = 0; i < 5; ++i)
    {
        Subprocess run;
        std::string error;
        if (runSerialtest(program, dir, {"-p", device, "-n", "0", "-j", dir + "/result.json"}, 30.0, run,
                          error))
            cpu.push_back(run.cpuSeconds());
    }
    return median(cpu);
}

// All runs at one line rate, in separate lists for the two readers. The lists can differ in
// length, because a failed run adds nothing.
struct RateRow
{
    unsigned rate = 0;
    double limit = 0.0;
    std::vector<RunFigures> runs[2]; // per reader, as readers[]
};

// How long after a byte is written into the far side of a pseudo-terminal each reader has it: the
// sleeping reader reads and sleeps 1 ms while nothing comes; the prompt reader waits up to 1 ms for the
// byte (the last byte of an answer, which is the one it waits for). Bytes are written at random moments,
// 0.2 to 3 ms after the reader took the one before.
std::vector<double> arrivalToRead(const Options& options, bool prompt, double& cpuUsPerByte,
                                  std::string& error)
{
    // Returned empty, with error set, when the pseudo-terminal or the port cannot be opened. When
    // the measurement breaks off later, the latencies gathered so far are returned along with an
    // error.
    std::vector<double> latenciesMs;
    PseudoTerminal terminal;
    if (!terminal.open(std::string(), error))
        return latenciesMs;
    SerialPort port;
    if (port.open(terminal.devicePath().c_str(), nullptr) != 0)
    {
        error = "cannot open the pseudo-terminal: " + port.lastError().systemText;
        return latenciesMs;
    }
    // The two threads pass one byte at a time. taken says that the reader has the last byte and
    // the writer may send the next; it starts true so that the first byte can go out. writtenAt
    // carries the moment of writing as a plain tick count, and done tells the writer that the
    // reader has stopped.
    std::atomic<long long> writtenAt{0};
    std::atomic<bool> taken{true};
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // Fixed seeds make the sequence of random numbers the same from run to run, with a
            // separate one for each reader.
            std::mt19937 random(prompt ? 7 : 11);
            std::uniform_int_distribution<int> pauseUs(200, 3000);
            for (unsigned i = 0; i < options.latencyReps && stopSignal == 0; ++i)
            {
                // Also watches done: if the reader gives up before taking a byte, taken stays
                // false, and without this test the join at the end would wait for ever.
                while (!taken && !done)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                if (done)
                    break;
                // The random pause lets bytes fall at any point of the reader's 1 ms sleep. With a
                // fixed pause the two could fall into step and show only one part of the delay.
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
                // Must come before the write. The reader may take the byte at once and set taken
                // to true; clearing it afterwards would wipe that out, and both threads would then
                // wait for each other until the deadline.
                taken = false;
                // Stamped before the write, because the reader can have the byte before write
                // returns and would then compute with the time of the previous one. The latency
                // therefore includes the write call itself.
                writtenAt = Clock::now().time_since_epoch().count();
                if (::write(terminal.masterFd(), "x", 1) != 1)
                    break;
            }
        });
    // The clock of this thread alone, so the writer's polling and sleeping are not charged to the
    // reader.
    timespec cpuStart{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    // Ten seconds plus one for every 50 bytes: 16 s for the default 300, while their pauses add up
    // to less than one second.
    const auto deadline = Clock::now() + std::chrono::seconds(10 + options.latencyReps / 50);
    char byte = 0;
    while (latenciesMs.size() < options.latencyReps && Clock::now() < deadline && stopSignal == 0)
    {
        // One byte is an arrival, 0 means nothing there yet, and anything else ends the loop; the
        // missing bytes are then reported below.
        const int r = port.read(&byte, 1);
        if (r == 1)
        {
            const Clock::time_point now = Clock::now();
            // Turns the stored tick count back into a time point of the same clock and takes the
            // difference in milliseconds.
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(
                                      now - Clock::time_point(Clock::duration(writtenAt.load())))
                                      .count());
            // Set only after the latency is recorded, since it allows the writer to overwrite
            // writtenAt.
            taken = true;
        }
        else if (r == 0)
        {
            // The prompt reader waits in the serial layer and can be woken by the byte itself. The
            // other branch sleeps its full millisecond regardless: a byte that comes 0.3 ms into
            // the sleep is read 0.7 ms later at the earliest.
            if (prompt)
                port.waitForInput(1, 1);
            else
            {
                const timespec ms = {0, 1000000};
                ::nanosleep(&ms, nullptr);
            }
        }
        else
            break;
    }
    timespec cpuEnd{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    // Has to precede the join, since the writer may be waiting for a byte to be taken that nobody
    // will read any more.
    done = true;
    writer.join();
    // The nanosecond difference may be negative, and the sum still comes out right: 1 s and
    // -400000000 ns give 1000000 - 400000 = 600000 us.
    const double cpuUs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e6 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e3;
    cpuUsPerByte = latenciesMs.empty() ? 0.0 : cpuUs / static_cast<double>(latenciesMs.size());
    // Reached after the deadline, a signal or a read error. An error that is already set is kept.
    if (latenciesMs.size() < options.latencyReps && error.empty())
        error = "only " + std::to_string(latenciesMs.size()) + " bytes read in time";
    return latenciesMs;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string scratch;
    int status = 0;
    if (!startBenchmark(argc, argv, parseOptions, usage, "bench_reader",
                        "/tmp/serialtest-bench-reader.XXXXXX", options, scratch, status))
        return status;
    // The link in the scratch directory makes serialtest's log land there. An empty path means
    // that no link could be made, and nothing can be measured.
    const std::string program = linkProgramUnderTest("bench_reader", options.serialtest, scratch);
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
        Subprocess sim;
        std::string device;
        std::string error;
        // A simulator that does not start costs only its own rate; the others are still measured,
        // and allRan remembers the failure.
        if (!startSimulator(sim, options, rate, scratch, device, error))
        {
            std::fprintf(stderr, "bench_reader: %u baud: %s\n", rate, error.c_str());
            allRan = false;
            continue;
        }
        // Measured once, at the first rate whose simulator came up, and then used for all rates.
        // It needs a device to open, which is why it cannot be done before this loop.
        if (rows.empty())
            startup = startupCpu(program, scratch, device);
        RateRow row;
        row.rate = rate;
        for (unsigned pair = 0; pair < options.pairs && stopSignal == 0; ++pair)
            for (int k = 0; k < 2; ++k)
            {
                // The order changes from pair to pair: prompt then sleep, next sleep then prompt.
                // A steady drift of the machine thus does not always favour the reader that goes
                // first.
                const int r = (pair % 2 == 0) ? k : 1 - k;
                RunFigures figures;
                // A failed run is reported and left out of the medians, and the remaining runs of
                // this rate still take place.
                if (!measureRun(options, program, scratch, device, rate, readers[r], figures, error))
                {
                    std::fprintf(stderr, "bench_reader: %u baud, %s reader: %s\n", rate, readers[r],
                                 error.c_str());
                    allRan = false;
                    continue;
                }
                row.limit = figures.limit;
                row.runs[r].push_back(figures);
            }
        // Added even if no run succeeded; the tables skip the empty lists.
        rows.push_back(row);
        sim.stop();
    }
    // Read here and not when printing, so that the latency measurement below does not enter the
    // figure.
    const std::string loadAfterRuns = loadAverage();

    // Arrival to read, and the share of the wire limit that latency alone allows.
    std::vector<double> latency[2];
    double cpuPerByte[2] = {0.0, 0.0};
    for (int r = 0; r < 2 && stopSignal == 0; ++r)
    {
        std::string error;
        // r == 0 selects the prompt reader, as in readers[].
        latency[r] = arrivalToRead(options, r == 0, cpuPerByte[r], error);
        if (!error.empty())
        {
            std::fprintf(stderr, "bench_reader: arrival to read, %s reader: %s\n", readers[r], error.c_str());
            allRan = false;
        }
    }

    std::printf(
        "## The two readers: serialtest by options against ecusim --baud RATE --length %u, command \"D\", "
        "%u requests per run, %u runs per reader and rate taking turns; median (min-max)\n\n",
        options.length, options.requests, options.pairs);
    std::printf("load average before: %s, after the runs: %s; start-up CPU of a run of no requests: %.1f ms "
                "(taken off the CPU per request)\n\n",
                loadBefore.c_str(), loadAfterRuns.c_str(), startup * 1000.0);
    std::printf(
        "| rate | wire limit /s | reader | share of the wire limit | CPU us/request | empty reads/answer | "
        "median answer ms | dropped |\n|---:|---:|---|---:|---:|---:|---:|---:|\n");
    for (const RateRow& row : rows)
        for (int r = 0; r < 2; ++r)
        {
            if (row.runs[r].empty())
                continue;
            // Each column is gathered over the runs and printed as a median with its range, except
            // the drops, which are added up: one lost answer in a single run would vanish in a
            // median.
            std::vector<double> share, cpu, empty, answer;
            unsigned dropped = 0;
            for (const RunFigures& f : row.runs[r])
            {
                share.push_back(f.share);
                // The start-up cost is taken off before dividing, with 0 as the floor for a run
                // that used less than the median start-up.
                cpu.push_back(std::max(0.0, f.cpuSeconds - startup) / options.requests * 1e6);
                empty.push_back(f.emptyReadsPerAnswer);
                answer.push_back(f.medianAnswerMs);
                dropped += f.dropped;
            }
            std::printf("| %u | %.2f | %s | %s | %s | %s | %s | %u |\n", row.rate, row.limit, readers[r],
                        spread(share, 4).c_str(), spread(cpu, 0).c_str(), spread(empty, 2).c_str(),
                        spread(answer, 3).c_str(), dropped);
        }

    std::printf("\n## From a byte's arrival to its read, on a pseudo-terminal (%u bytes per reader, written "
                "0.2 to 3 ms apart), ms\n\n",
                options.latencyReps);
    std::printf("| reader | median | mean | 90th pct | max | CPU us per byte waited for |\n"
                "|---|---:|---:|---:|---:|---:|\n");
    // A reader without any latency gets no row. The maximum is the percentile at 1.0 of the same
    // list.
    for (int r = 0; r < 2; ++r)
        if (!latency[r].empty())
            std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.1f |\n", readers[r], median(latency[r]),
                        mean(latency[r]), percentile(latency[r], 0.9), percentile(latency[r], 1.0),
                        cpuPerByte[r]);

    std::printf(
        "\n## The share of the wire limit each reader allows: wire time T of one exchange (request and "
        "answer) against T plus the mean arrival-to-read time above (paid once per answer, at its last "
        "byte)\n\n| rate | T ms | prompt allows | sleep allows |\n|---:|---:|---:|---:|\n");
    for (const unsigned rate : options.rates)
    {
        // 10 bit times per byte for one request byte and the answer, in milliseconds. For 64 bytes
        // at 19200 baud T is 33.854; a mean delay of 0.5 ms would allow 33.854 / 34.354 = 0.9854.
        // At 115200 baud T is 5.642 and the same delay allows only 0.9186, so the delay weighs
        // more the faster the line.
        const double t = 10.0 * (1 + options.length) / rate * 1000.0;
        std::printf("| %u | %.3f | %.4f | %.4f |\n", rate, t, t / (t + mean(latency[0])),
                    t / (t + mean(latency[1])));
    }

    std::printf("\n## Targets\n\n");
    for (const RateRow& row : rows)
    {
        // The comparison needs at least one successful run of each reader.
        if (row.runs[0].empty() || row.runs[1].empty())
            continue;
        std::vector<double> share, cpuPrompt, cpuSleep;
        for (const RunFigures& f : row.runs[0])
        {
            share.push_back(f.share);
            // Whole runs are compared here, start-up included, since both readers carry that cost
            // alike.
            cpuPrompt.push_back(f.cpuSeconds);
        }
        for (const RunFigures& f : row.runs[1])
            cpuSleep.push_back(f.cpuSeconds);
        // Targets exist for the slow and the fast end only. A rate between 19200 and 115200, such
        // as the default 57600, gets 0.0 and with it no line about its share, just the CPU
        // comparison.
        const double target = row.rate <= 19200 ? 0.985 : row.rate >= 115200 ? 0.95 : 0.0;
        if (target > 0.0)
            std::printf("- %u baud: prompt reader's share %.4f (median), target >= %.3f: %s\n", row.rate,
                        median(share), target, median(share) >= target ? "met" : "NOT met");
        std::printf("- %u baud: prompt reader's CPU %.1f ms per run against the sleeping reader's %.1f ms "
                    "(medians): %s\n",
                    row.rate, median(cpuPrompt) * 1000.0, median(cpuSleep) * 1000.0,
                    median(cpuPrompt) <= median(cpuSleep) ? "no higher" : "HIGHER");
    }

    // The scratch directory has no option to keep it here. allRan reflects runs that could not be
    // made or completed; a target printed as NOT met leaves it as it is.
    return finishBenchmark("bench_reader", scratch, false, allRan);
}
