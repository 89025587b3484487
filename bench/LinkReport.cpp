// The link benchmark's report: the fidelity table row by row, then the reference client's and the answer
// timing's tables and the verdicts.
#include "bench/LinkBench.h"

#include "tools/support/PosixIo.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace
{
// A figure of every run: "median (min-max)".
template <class Figure>
std::string spread(const std::vector<SerialtestFigures>& runs, Figure figure, int digits)
{
    // Collects one number per run through figure and passes the list to the global spread, which
    // does the formatting. The leading :: is needed, since inside this namespace the plain name
    // would find only this three-argument template.
    std::vector<double> values;
    for (const SerialtestFigures& run : runs)
        values.push_back(figure(run));
    return ::spread(values, digits);
}
} // namespace

// Opens the Markdown table that printRow and printFailedRow continue, so it has to run before
// either. The number of columns here must match what printRow prints: 16, two of them coming from
// its reference text.
void printFidelityHeader(const Options& options)
{
    // A budget of 0 means that none was set, and the header then prints the default in words
    // instead of a number.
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
    // When stdout goes to a file or a pipe it is fully buffered, so the flush here and after each
    // row lets a reader follow a long benchmark as it goes.
    std::fflush(stdout);
}

// Stands in for printRow when a run yields no figures. It touches no verdict, so a failed run
// neither raises the worst CPU share nor sets the 64-byte ratio.
void printFailedRow(const Row& row, const std::string& dir, const std::string& error)
{
    std::printf("| %u | %u | run failed: %s |\n", row.length, row.delayMs, error.c_str());
    const std::string simErr = readWholeFile(dir + "/ecusim.err");
    if (!simErr.empty())
        std::printf("\necusim said: %s\n", simErr.c_str());
    std::fflush(stdout);
}

// Derives the row's figures from one run and also feeds verdicts, so the rows must be printed
// before printSummary reads them.
void printRow(const Options& options, const Row& full, Verdicts& verdicts)
{
    const SerialtestFigures& row = full.dialogue;
    const unsigned c = static_cast<unsigned>(options.command.size());
    const unsigned length = full.length;
    const unsigned delayMs = full.delayMs;
    // The rate if nothing but the bytes on the wire took time. At 1920 bytes per second, a 1-byte
    // command and a 64-byte answer give 1920 / 65 = 29.54 Hz.
    const double wire = kBytesPerSecond / (c + length);
    // The turnaround adds to the time of each exchange, so the sum is formed in seconds and then
    // inverted. With the same 65 bytes and a delay of 10 ms: 1 / (0.03385 + 0.010) = 22.80 Hz.
    const double withTurnaround = 1.0 / ((c + length) / kBytesPerSecond + delayMs / 1000.0);
    // The same limit as a period, 43.85 ms in that example. A steady rate of 22 Hz is 45.45 ms per
    // answer, which leaves a loss of 1.60 ms; a rate above the limit would make the loss negative.
    const double idealMs = 1000.0 / withTurnaround;
    // Time each answer took beyond its wire time and the turnaround.
    const double lossMs = row.steady > 0.0 ? 1000.0 / row.steady - idealMs : 0.0;
    const double cpuShare = row.wallSeconds > 0.0 ? 100.0 * row.cpuSeconds / row.wallSeconds : 0.0;
    // Keeps the highest share over the rows printed so far; printSummary judges that one value.
    verdicts.worstCpuShare = std::max(verdicts.worstCpuShare, cpuShare);
    // Uses the rate that serialtest itself reports, while the "ratio steady" column divides the
    // steady rate by the same limit.
    const double ratio = row.reported / withTurnaround;
    // Only the row of 64 bytes without turnaround serves the fidelity target. If it is printed
    // more than once, the last one counts.
    if (length == 64 && delayMs == 0)
        verdicts.ratio64 = ratio;
    // One string fills two table cells, so the default must contain the separator too, or rows
    // without a reference client would be a column short.
    char reference[64] = "- | -";
    if (options.reference)
        std::snprintf(reference, sizeof reference, "%.2f | %.2f", full.referenceRate,
                      1000.0 / full.referenceRate - idealMs);
    // Empty reads and CPU time are divided by the configured number of requests, not by the
    // answers received, so dropped answers still count in the divisor.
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
        // The command's bytes and the first answer byte must cross the line before that byte can
        // be read, hence c + 1. At 1920 bytes per second a byte takes 0.521 ms, so a 1-byte
        // command gives 1.042 ms plus the turnaround.
        const double firstNominal = (c + 1) * byteMs + r.delayMs;
        // A span runs from the first byte to the last, one interval fewer than there are bytes: 63
        // intervals, or 32.81 ms, for 64 bytes. The length is unsigned and must be at least 1
        // here.
        const double spanNominal = (r.length - 1) * byteMs;
        // Equals the first-byte and span figures added together, because (c + 1) + (length - 1) is
        // c + length.
        const double totalNominal = (c + r.length) * byteMs + r.delayMs;
        std::printf("| %u | %u | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %+.3f |\n", r.length, r.delayMs,
                    firstNominal, r.firstByteMs, spanNominal, r.spanMs, totalNominal, r.requestToLastMs,
                    r.requestToLastMs - totalNominal);
    }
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
        // The same limit as printRow's "ideal+D", so the ratios here compare directly with its
        // "ratio steady" column.
        const double limit = 1.0 / ((c + r.length) / kBytesPerSecond + r.delayMs / 1000.0);
        const auto ratio = [limit](const SerialtestFigures& f) { return f.steady / limit; };
        const auto cpu = [&options](const SerialtestFigures& f)
        { return 1e6 * f.cpuSeconds / options.requests; };
        // Shown for the runs by options only, as the dialogue's runs time no answers.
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
    std::string error;
    // A failure here is printed as a line of the report and goes no further; it reaches neither
    // the caller nor the verdicts.
    if (measureStartup(options, dir, row, error))
        std::printf("\n- serialtest with 0 requests (start-up, dialogue, reports): %.1f ms CPU in %.1f ms\n",
                    1000.0 * row.cpuSeconds, 1000.0 * row.wallSeconds);
    else
        std::printf("\n- serialtest with 0 requests: run failed: %s\n", error.c_str());
}

// Reads what printRow gathered, so it belongs after the last row.
void printSummary(const Verdicts& verdicts)
{
    std::printf("- load average after: %s\n", loadAverage().c_str());
    // A negative ratio64 means there is no 64-byte figure to judge, and the line is left out. The
    // test uses the unrounded ratio: 0.9796 prints as 0.980 and is still "NOT met".
    if (verdicts.ratio64 >= 0.0)
        std::printf("- target fidelity >= 0.98 (64 bytes, no turnaround): %.3f, %s\n", verdicts.ratio64,
                    verdicts.ratio64 >= 0.98 ? "met" : "NOT met");
    std::printf("- target serialtest below 2%% of one core: worst %.2f%%, %s\n", verdicts.worstCpuShare,
                verdicts.worstCpuShare < 2.0 ? "met" : "NOT met");
}
