#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"
#include "platform/FileIdentity.h"
#include "tools/stallchart/StallChartOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

// 0, or 1 with the reason when standard output is closed or full: it has not taken what was written.
int standardOutputStatus()
{
    const int cause = std::fflush(stdout) != 0 || std::ferror(stdout) ? (errno != 0 ? errno : EIO) : 0;
    if (cause == 0)
        return 0;
    std::fprintf(stderr, "stallchart: cannot write standard output: %s\n", std::strerror(cause));
    return 1;
}

int showHelpOrVersion(const StallChartOptions& options)
{
    if (options.help)
        std::fputs(stallChartUsage().c_str(), stdout);
    else
        std::printf("stallchart %s\n", SERIALTEST_VERSION);
    // An answer that did not reach standard output is no success.
    errno = 0;
    return standardOutputStatus();
}

// False, with the usage error said, for more logs than one chart keeps apart or an output that is a log.
bool usableRequest(const StallChartOptions& options)
{
    if (options.logs.size() > maxChartRuns)
    {
        std::fprintf(
            stderr,
            "stallchart: %zu logs given, but one chart keeps at most %zu runs apart (8 colours, plain "
            "and striped): draw them in more charts\nTry stallchart --help.\n",
            options.logs.size(), maxChartRuns);
        return false;
    }
    // The image never replaces one of the logs it is drawn from, however the two are spelt ("-" is
    // standard output, as everywhere else).
    for (const std::string& log : options.logs)
        if (options.output != "-" && sameFile(options.output, log))
        {
            std::fprintf(stderr, "stallchart: the output %s is the log %s\nTry stallchart --help.\n",
                         options.output.c_str(), log.c_str());
            return false;
        }
    return true;
}

// Every log is read before anything is written, and every bad one is named, not only the first.
bool readLogs(const std::vector<std::string>& logs, std::vector<RunSeries>& runs)
{
    bool allRead = true;
    for (const std::string& log : logs)
    {
        RunSeries run;
        std::string error;
        if (readRunLog(log, run, error))
            runs.push_back(std::move(run));
        else
        {
            std::fprintf(stderr, "stallchart: %s\n", error.c_str());
            allRead = false;
        }
    }
    orderRunsByStart(runs);
    return allRead;
}

int writeImage(const std::string& output, const std::vector<RunSeries>& runs)
{
    errno = 0;
    std::string error;
    if (output == "-")
    {
        const std::string image = renderStallChart(runs);
        std::fwrite(image.data(), 1, image.size(), stdout);
    }
    else if (!writeFileAtomically(output, renderStallChart(runs), error))
    {
        std::fprintf(stderr, "stallchart: %s\n", error.c_str());
        return 1;
    }
    else
        std::printf("stallchart: wrote %s (%zu run%s)\n", output.c_str(), runs.size(),
                    runs.size() == 1 ? "" : "s");
    // A standard output that is closed or full has not taken the image or the line that tells where it
    // went: the status says so.
    return standardOutputStatus();
}

} // namespace

int main(int argc, char** argv)
{
    ignoreClosedPipes();
    StallChartOptions options;
    std::string error;
    if (!parseStallChartOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "stallchart: %s\nTry stallchart --help.\n", error.c_str());
        return 2;
    }
    if (options.help || options.version)
        return showHelpOrVersion(options);
    if (!usableRequest(options))
        return 2;
    std::vector<RunSeries> runs;
    if (!readLogs(options.logs, runs))
        return 2;
    return writeImage(options.output, runs);
}
