#include "app/scripted/OptionsRun.h"

#include "app/ConsoleFilter.h"
#include "app/judge/ExitStatus.h"
#include "app/run/DiagnosisListener.h"
#include "app/run/ProgressLine.h"
#include "app/run/RunLog.h"
#include "app/run/WireLimit.h"
#include "app/scripted/ChartListener.h"
#include "app/scripted/CsvListener.h"
#include "app/scripted/JsonResult.h"
#include "app/scripted/JsonResultFile.h"
#include "app/scripted/JsonStream.h"
#include "app/scripted/LatencyTrials.h"
#include "app/scripted/MetricsListener.h"
#include "app/scripted/ResultLines.h"
#include "app/scripted/RunConsole.h"
#include "app/scripted/ScriptedReports.h"
#include "app/scripted/VerdictListener.h"
#include "app/run/SerialTestRun.h"
#include "platform/StopSignal.h"
#include "comm/UnicodeHelper.h"
#include "platform/AtomicFile.h"
#include "platform/DeviceName.h"
#include "platform/FileIdentity.h"
#include "platform/FileOpen.h"
#include "serial/PortLister.h"
#include "services/LogFileState.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace
{
// The most answers per second the options' line allows, for the share in the verdict and the metrics.
double wireLimitOf(const ProgramOptions& options)
{
    return wireLimitPerSec(options.baudRate, requestBytes(options.params), options.params.realtimeLength);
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

// Every output of the options' run, each a listener of the run, in the order they hear it: the live line
// (taken away first at the end), the progress lines (with -v, on standard output unless an output goes
// there), the run's log, the reports, the verdict (its log section after the reports; the outputs after
// it show it), why the link was slow (its section after the verdict's; the outputs after it show it), the
// chart, the metrics, the CSV, the JSON result or stream, and the result lines last.
struct ScriptedOutputs
{
    ScriptedOutputs(const ProgramOptions& options, const RunSummary& summary, bool stdoutTaken)
        : live(options.quiet || options.verbose ? nullptr : stderr, options.durationMs,
               streamsToStandardOutput(options) ? stdout : nullptr),
          progress(options.verbose && !stdoutTaken ? stdout : nullptr),
          reports(options.verbose, options.reopen), verdict(options.limits, wireLimitOf(options)),
          diagnosis(DiagnosisListener::Mode::Scripted), about(judged(summary, verdict, diagnosis)),
          chart(options.svgPath, summary.logFile, &verdict, &diagnosis),
          metrics(options.metricsPath, options.label, wireLimitOf(options), options.rateHz > 0),
          csv(options.rateHz > 0), stream(about), json(options.jsonPath, about),
          result(stdoutTaken ? stderr : stdout, summary.logFile, &verdict, &diagnosis)
    {
        listeners = {&live, &progress, &log, &reports, &verdict, &diagnosis, &chart};
        if (!options.metricsPath.empty())
            listeners.push_back(&metrics);
        if (!options.csvPath.empty())
            listeners.push_back(&csv);
        if (options.jsonStream)
            listeners.push_back(&stream);
        else if (!options.jsonPath.empty())
            listeners.push_back(&json);
        listeners.push_back(&result);
    }

    // An output written as the run goes (the JSON stream, the CSV) on standard output.
    static bool streamsToStandardOutput(const ProgramOptions& options)
    {
        const auto toStdout = [](const std::string& path)
        { return path == "-" || namesStandardOutput(path); };
        return (options.jsonStream && toStdout(options.jsonPath)) || toStdout(options.csvPath);
    }

    static RunSummary judged(const RunSummary& summary, const VerdictListener& verdict,
                             const DiagnosisListener& diagnosis)
    {
        RunSummary about = summary;
        about.verdict = &verdict.verdict();
        about.diagnosis = &diagnosis.causes();
        return about;
    }

    // Whether every output was written whole, the log too.
    bool allWritten() const
    {
        return chart.written() && metrics.written() && csv.written() && stream.written() && json.written() &&
               !progress.lost() && result.shown() && logFileFailure() == 0;
    }

    RunConsole live;
    ProgressLine progress;
    RunLog log;
    ScriptedReports reports;
    VerdictListener verdict;
    DiagnosisListener diagnosis;
    RunSummary about; // the summary with the verdict and the causes, for the JSON
    ChartListener chart;
    MetricsListener metrics;
    CsvListener csv;
    JsonStream stream;
    JsonResultFile json;
    ResultLines result;
    std::vector<RunListener*> listeners;
};

// How the options' run is carried out: its time bound and intervals, and its outputs.
RunSettings scriptedSettings(const ProgramOptions& options, const ScriptedOutputs& outputs)
{
    RunSettings settings;
    settings.listeners = outputs.listeners;
    settings.timeAnswers = true;
    settings.baudRate = options.baudRate;
    settings.reader = options.reader;
    settings.resync = options.resync;
    settings.asTheProgram = true;
    settings.reopen = options.reopen;
    settings.sayWhenPortWent = true;
    settings.durationMs = options.durationMs;
    settings.intervalMs = options.intervalMs;
    settings.rateHz = options.rateHz;
    settings.tellProgress = true;
    return settings;
}

} // namespace

// Every output of the run can be made, checked before the port opens: a long run must not end in an
// output that could never have been written.
bool outputsCanBeMade(const ProgramOptions& options, std::string& error)
{
    const std::pair<const std::string*, const char*> outputs[] = {{&options.jsonPath, "the JSON result"},
                                                                  {&options.svgPath, "the stall chart"},
                                                                  {&options.csvPath, "the CSV"},
                                                                  {&options.metricsPath, "the metrics"}};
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
    // The reason of a failed write is kept from the write itself: a help longer than the stream's buffer
    // fails while it is written, and the flush after it then sets no errno.
    int writeError = 0;
    const auto answer = [&writeError](const std::string& text)
    {
        errno = 0;
        if (std::fputs(text.c_str(), stdout) < 0)
            writeError = errno;
    };
    if (options.action == ProgramOptions::Action::Help)
        answer(usageText());
    else if (options.action == ProgramOptions::Action::Version)
        answer("serialtest " + versionText() + "\n");
    else if (options.action == ProgramOptions::Action::List)
        status = listPorts(options);
    else
        return -1;
    // An answer that did not reach standard output (a full disk, a closed pipe) is no success; a port list
    // that failed has said so already.
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0)
    {
        const int error = errno != 0 ? errno : writeError != 0 ? writeError : EIO;
        std::fprintf(stderr, "serialtest: cannot write standard output: %s\n", std::strerror(error));
        return 1;
    }
    return status;
}

int runWithOptions(const ProgramOptions& options, const wxString& logFile)
{
    // A latency timer that a run which did not end left changed gets its value back first.
    recoverLatencyTimer(logFile);
    if (!options.tryLatencyMs.empty())
        return runLatencyTrials(options, logFile);
    // An output on standard output, by "-" or by its system name: the result lines then go to standard error.
    bool stdoutTaken = false;
    for (const std::string* output : {&options.jsonPath, &options.svgPath, &options.csvPath})
        stdoutTaken = stdoutTaken || *output == "-" || namesStandardOutput(*output);
    ConsoleFilter console(options.verbose ? ConsoleFilter::Show::Everything
                          : options.quiet ? ConsoleFilter::Show::ErrorsOnly
                                          : ConsoleFilter::Show::Diagnostics);
    const RunSummary summary{versionText(), isoLocalTimeNow(), logFileForResult(logFile), options.params, {}};
    ScriptedOutputs outputs(options, summary, stdoutTaken);
    // A diagnostic (a port gone, a warning) takes the live line away and gets a line of its own; the hook
    // goes before the outputs do.
    console.beforeConsole([&outputs] { outputs.live.clearLive(); });
    struct Unhook
    {
        ConsoleFilter& filter;
        ~Unhook() { filter.beforeConsole(nullptr); }
    } unhook{console};
    if (options.jsonStream && !outputs.stream.open(options.jsonPath))
        return 1;
    if (!options.csvPath.empty() && !outputs.csv.open(options.csvPath))
        return 1;
    // A stop signal keeps its first meaning until the outputs are written: each is then finished or not
    // made, and the status says the run was stopped.
    StopSignal::catchDuringRun();
    const RunRecord record = runSerialTest(options.params, scriptedSettings(options, outputs));
    StopSignal::release();
    RunOutcome outcome;
    outcome.stopSignal = StopSignal::flag();
    outcome.completed = record.end == RunEnd::Completed;
    outcome.outputLost = !outputs.allWritten();
    outcome.verdictFailed = outputs.verdict.failed();
    return exitStatusOf(outcome);
}

bool outputsSpareTheLog(const ProgramOptions& options, const wxString& logFile)
{
    const std::string log = UnicodeHelper::toBytes(logFile);
    for (const std::string* output :
         {&options.jsonPath, &options.svgPath, &options.csvPath, &options.metricsPath})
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
