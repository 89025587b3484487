#include "app/scripted/OptionsRun.h"

#include "app/scripted/JsonResult.h"
#include "app/ConsoleFilter.h"
#include "app/scripted/RunConsole.h"
#include "app/run/Reports.h"
#include "app/run/SerialTestRun.h"
#include "app/run/WireLimit.h"
#include "chart/AnswerTimeLog.h"
#include "chart/IntervalLog.h"
#include "chart/RunLogReader.h"
#include "platform/StopSignal.h"
#include "chart/StallChart.h"
#include "comm/UnicodeHelper.h"
#include "platform/AtomicFile.h"
#include "platform/DeviceName.h"
#include "platform/FileIdentity.h"
#include "platform/FileOpen.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
int statusOf(RunEnd end)
{
    if (StopSignal::flag() != 0)
        return 128 + StopSignal::flag();
    return end == RunEnd::Completed ? 0 : 1;
}

// False, with the reason in the log, when the file cannot be written.
bool writeJson(const std::string& path, const RunSummary& summary)
{
    std::string reason;
    if (writeResultFile(path, jsonResult(summary), reason))
        return true;
    Logger::log(wxT("Cannot write the JSON result to %s: %s"),
                UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                UnicodeHelper::fromByteString(reason.c_str()).wc_str());
    return false;
}

// The answer times as the chart reads them back from the log (chart/RunLogReader.h).
void addAnswerTimes(RunSeries& series, const TestParams& params, const AnswerTimes& times)
{
    const AnswerTimes::Summary s = times.summary();
    series.timed = true;
    series.answerTimes = times.histogram();
    series.medianMs = s.medianUs / 1000.0;
    series.p99Ms = static_cast<double>(s.p99Us) / 1000.0;
    series.requestBytes = static_cast<uint32_t>(requestBytes(params));
    series.answerBytes = params.realtimeLength;
}

// False, with the reason in the log, when the chart cannot be written.
bool writeChart(const std::string& path, const RunSummary& run)
{
    RunSeries series;
    series.port = run.params.port;
    series.startTime = startTimeFromLogName(run.logFile);
    series.answersPerSecond = run.record.result.packetPerSec;
    series.received = run.record.result.receivedPacketCount;
    series.dropped = run.record.result.droppedPacketCount;
    series.emptyReads = run.record.emptyReadTable;
    series.logName = run.logFile.substr(run.logFile.find_last_of("/\\") + 1);
    series.interrupted = run.record.end == RunEnd::Interrupted;
    const LinkFigures link = linkFigures(run.params, run.record.result, run.record);
    series.baudRate = link.baudRate;
    series.reader = readerName(link.reader);
    series.ofWireLimit = link.ofWireLimit;
    series.stepCounted = true;
    series.resync = link.step.resync;
    series.outOfStep = link.step.outOfStep;
    series.discardedBytes = link.step.discardedBytes;
    series.lateAnswers = link.step.lateAnswers;
    // As the LINK section writes it, so the chart of the run and the chart of its log agree.
    series.longestLateMs = std::round(static_cast<double>(link.step.longestLateUs)) / 1000.0;
    addAnswerTimes(series, run.params, run.record.answerTimes);
    ThinnedIntervals intervals;
    for (const IntervalRecord& i : run.record.intervals)
        intervals.add(i);
    series.intervals = intervals.points();
    series.intervalsPerPoint = intervals.perPoint();
    for (const Outage& outage : run.record.outages)
        if (series.outages.size() < RunSeries::maxOutages)
            series.outages.push_back({outage.t, outage.seconds, !outage.back});
    // One writer for both outputs: a file (kept whole or not made), or standard output for "-".
    std::string reason;
    if (writeResultFile(path, renderStallChart({series}), reason))
        return true;
    const std::string error = "cannot write " + path + ": " + reason;
    Logger::log(wxT("Cannot write the stall chart: %s"),
                UnicodeHelper::fromByteString(error.c_str()).wc_str());
    return false;
}

// The log file as the JSON result names it: absolute, so that it holds wherever the script runs; empty
// when no log file was made (its folder takes no files).
std::string logFileForResult(const wxString& logFile)
{
    if (logFile.empty() || !wxFileName::FileExists(logFile))
        return std::string();
    wxString path = logFile;
    if (!wxFileName(path).IsAbsolute())
    {
        // "./" and, on Windows, ".\" too.
        if (path.StartsWith(wxT("./")) ||
            path.StartsWith(wxString(wxT(".")) + wxFileName::GetPathSeparator()))
            path = path.Mid(2);
        path = wxGetCwd() + wxFileName::GetPathSeparator() + path;
    }
    return UnicodeHelper::toBytes(path);
}

// The run's reports after it, in the log file only (the console gets the result instead).
void logReports(const RunSummary& run, bool reopen)
{
    const ConsoleFilter::FileOnly fileOnly;
    logTestParams(run.params);
    logCommandBytes(run.params);
    logTestResult(run.record.result);
    logLink(linkFigures(run.params, run.record.result, run.record));
    logLateAnswers(run.record.step);
    logAnswerTimes(run.record.answerTimes);
    logLineErrors(run.record);
    if (reopen)
        logOutages(run.record);
    logAnswerTimeHistogram(run.record.answerTimes);
}

// --json-stream: one JSON object a line, each written through as it comes, so a tool that follows the
// file (or standard output) has every interval the moment it ends.
class JsonStream
{
public:
    ~JsonStream()
    {
        if (file != nullptr && file != stdout)
            std::fclose(file);
    }

    // False, with the reason on standard error, when the file cannot be made.
    bool open(const std::string& target)
    {
        path = target;
        file = path == "-" ? stdout : openStreamForWriting(path);
        if (file == nullptr)
            std::fprintf(stderr, "serialtest: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return file != nullptr;
    }

    void write(const std::string& line)
    {
        if (file == nullptr || failed)
            return;
        failed = std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0;
        if (failed)
            reason = std::strerror(errno != 0 ? errno : EIO);
    }

    // The result as the stream's last line; false, with the reason in the log, when the stream failed.
    bool finish(const RunSummary& run)
    {
        write(jsonResultLine(run));
        if (!failed)
            return true;
        Logger::log(wxT("Cannot write the JSON stream to %s: %s"),
                    UnicodeHelper::fromByteString(path.c_str()).wc_str(),
                    UnicodeHelper::fromByteString(reason.c_str()).wc_str());
        return false;
    }

private:
    std::FILE* file = nullptr;
    std::string path;
    bool failed = false;
    std::string reason;
};

// Each interval as it ends: its line in the log (written through: a killed run keeps it), and on the
// JSON stream where there is one.
void writeInterval(const IntervalRecord& i, JsonStream& stream)
{
    {
        const ConsoleFilter::FileOnly fileOnly;
        Logger::log(wxT("%s"), wxString::FromUTF8(intervalLineText(i)).wc_str());
    }
    stream.write(jsonIntervalLine(i));
}

// How the options' run is carried out: its time bound and intervals, and what it shows while it goes:
// with -v a progress line per request (on standard output, unless an output goes there) and every answer's
// time in the log; otherwise the live line (on a terminal).
RunSettings scriptedSettings(const ProgramOptions& options, bool stdoutTaken, JsonStream& stream,
                             RunConsole& live)
{
    RunSettings settings;
    settings.progress = options.verbose && !stdoutTaken ? stdout : nullptr;
    settings.timeAnswers = true;
    settings.baudRate = options.baudRate;
    settings.reader = options.reader;
    settings.resync = options.resync;
    settings.asTheProgram = true;
    settings.reopen = options.reopen;
    settings.sayWhenPortWent = true;
    settings.durationMs = options.durationMs;
    settings.intervalMs = options.intervalMs;
    settings.onInterval = [&stream](const IntervalRecord& i) { writeInterval(i, stream); };
    settings.onProgress = [&live](const RunProgress& now) { live.progress(now); };
    if (options.verbose)
        settings.onAnswer = [](uint32_t request, uint64_t us)
        {
            Logger::log(wxT("answer %u: %llu us"), static_cast<unsigned>(request),
                        static_cast<unsigned long long>(us));
        };
    return settings;
}

} // namespace

// Every output of the run can be made, checked before the port opens: a long run must not end in an
// output that could never have been written.
bool outputsCanBeMade(const ProgramOptions& options, std::string& error)
{
    const std::pair<const std::string*, const char*> outputs[] = {{&options.jsonPath, "the JSON result"},
                                                                  {&options.svgPath, "the stall chart"}};
    for (const auto& [path, what] : outputs)
    {
        if (path->empty() || *path == "-")
            continue;
        std::string reason;
        // A serial port or a name the system keeps for a device (Windows: COM6, CON, con.json, PRN) would
        // take the output in place of a file; the null device is the one device that stays an output.
        if (isDeviceName(*path) && !isNullDevice(*path))
            reason =
                "a device (a serial port or a reserved name such as CON or PRN), not a file: name a file "
                "(NUL discards the output)";
        else if (outputCanBeMade(*path, reason))
            continue;
        error = std::string("cannot write ") + what + " to " + *path + ": " + reason;
        return false;
    }
    return true;
}

int listPorts(const ProgramOptions& options)
{
    const std::vector<PortInfo> ports = PortLister().list();
    if (options.jsonPath.empty())
    {
        std::fputs(formatPortTable(ports).c_str(), stdout);
        return 0;
    }
    std::string reason;
    if (writeResultFile(options.jsonPath, jsonPortList(ports), reason))
        return 0;
    std::fprintf(stderr, "serialtest: cannot write %s: %s\n", options.jsonPath.c_str(), reason.c_str());
    return 1;
}

int answerWithoutRun(int argc, char** argv, ProgramOptions& options)
{
    std::string error;
    if (!parseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "serialtest: %s\nTry serialtest --help.\n", error.c_str());
        return 2;
    }
    int status = 0;
    // Every output is checked before the port opens or the list is made: a long run must not end in an
    // output that could never have been written.
    if (options.action == ProgramOptions::Action::Run || options.action == ProgramOptions::Action::List)
        if (!outputsCanBeMade(options, error) || !logFolderCanBeMade(options, error))
        {
            std::fprintf(stderr, "serialtest: %s\n", error.c_str());
            return 2;
        }
    for (const std::string& note : options.notes)
        std::fprintf(stderr, "serialtest: %s\n", note.c_str());
    if (options.action == ProgramOptions::Action::Help)
        std::fputs(usageText().c_str(), stdout);
    else if (options.action == ProgramOptions::Action::Version)
        std::printf("serialtest %s\n", versionText().c_str());
    else if (options.action == ProgramOptions::Action::List)
        status = listPorts(options);
    else
        return -1;
    // An answer that did not reach standard output (a full disk, a closed pipe) is no success; a port list
    // that failed has said so already.
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0)
    {
        std::fprintf(stderr, "serialtest: cannot write standard output: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}

int runWithOptions(const ProgramOptions& options, const wxString& logFile)
{
    // An output on standard output, by "-" or by its system name: the result lines then go to standard error.
    const bool stdoutTaken = options.jsonPath == "-" || options.svgPath == "-" ||
                             namesStandardOutput(options.jsonPath) || namesStandardOutput(options.svgPath);
    const ConsoleFilter console(options.verbose ? ConsoleFilter::Show::Everything
                                : options.quiet ? ConsoleFilter::Show::ErrorsOnly
                                                : ConsoleFilter::Show::Diagnostics);
    RunSummary run{versionText(), isoLocalTimeNow(), logFileForResult(logFile), options.params, {}};
    JsonStream stream;
    if (options.jsonStream && !stream.open(options.jsonPath))
        return 1;
    RunConsole live(options.quiet || options.verbose ? nullptr : stderr, options.durationMs);
    RunSettings settings = scriptedSettings(options, stdoutTaken, stream, live);
    // A stop signal keeps its first meaning until the outputs are written: each is then finished or not
    // made, and the status says the run was stopped.
    StopSignal::catchDuringRun();
    run.record = runSerialTest(run.params, settings);
    live.clearLive();
    const RunEnd end = run.record.end;
    if (tookPlace(end))
        logReports(run, options.reopen);
    const bool chartWritten = options.svgPath.empty() || !tookPlace(end) || writeChart(options.svgPath, run);
    const bool jsonWritten = options.jsonPath.empty() ||
                             (options.jsonStream ? stream.finish(run) : writeJson(options.jsonPath, run));
    StopSignal::release();
    const LinkFigures link = linkFigures(run.params, run.record.result, run.record);
    std::FILE* resultOut = stdoutTaken ? stderr : stdout;
    errno = 0;
    const bool resultShown =
        std::fputs(RunConsole::resultText(run.record, link, run.logFile).c_str(), resultOut) >= 0 &&
        std::fflush(resultOut) == 0;
    // A reader that went away (a closed pipe) does not get the result lines: the log and the other outputs
    // still have the run, and the status says something was lost.
    if (!resultShown)
        Logger::log(wxT("Cannot write standard output: %s; the result lines are lost"),
                    wxString::FromUTF8(std::strerror(errno != 0 ? errno : EIO)).wc_str());
    int status = statusOf(end);
    if ((!chartWritten || !jsonWritten || run.record.progressLost || !resultShown) && status == 0)
        status = 1;
    return status;
}

bool outputsSpareTheLog(const ProgramOptions& options, const wxString& logFile)
{
    const std::string log = UnicodeHelper::toBytes(logFile);
    for (const std::string* output : {&options.jsonPath, &options.svgPath})
        if (!output->empty() && *output != "-" && sameFile(*output, log))
        {
            // The log was made a moment ago, empty, by this run: it goes again, and nothing else was written.
            wxRemoveFile(logFile);
            std::fprintf(stderr,
                         "serialtest: %s is the run's own log file: name another file for the output\n"
                         "Try serialtest --help.\n",
                         output->c_str());
            return false;
        }
    return true;
}
