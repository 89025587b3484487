// How close serialtest comes to the physical limit of a 19200-baud line, and what it costs in CPU.
// For every answer length and device turnaround it starts ecusim paced at 19200 baud, runs a tight
// reference client against it (the best any client can get from this simulator on this machine), then
// serialtest with its dialogue answered, and prints one row of the table. Every child runs under a
// hard time bound and is stopped before the next row; no figure makes the program fail.
#include "bench/LinkBench.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
// Answer lengths, turnarounds and counts: none above 100000.
const unsigned long kLargest = 100000;

bool parseList(const char* text, std::vector<unsigned>& out)
{
    return parseUnsignedList(text, kLargest, out);
}

bool parseNumber(const char* text, unsigned& out)
{
    return parseUnsigned(text, kLargest, out);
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
    std::string scratch;
    int status = 0;
    if (!startBenchmark(argc, argv, parseOptions, usage, "bench_link", "/tmp/serialtest-bench.XXXXXX",
                        options, scratch, status))
        return status;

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

    return finishBenchmark("bench_link", scratch, options.keep, allRan);
}
