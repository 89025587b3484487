/*
 * Carries out what the command line asked for: lists the ports, or makes one run and reports it. A
 * run fills a result and a record; the log reports, the chart and the JSON document are then all
 * drawn from these two. The reports come first and the files after them, and each function returns
 * the program's exit status. Problems with a run's files go to the log, those with a port list to
 * standard error.
 */
#include "app/OptionsRun.h"

#include "app/JsonResult.h"
#include "app/Reports.h"
#include "app/SerialTestRun.h"
#include "app/StopSignal.h"
#include "app/TestSequence.h"
#include "chart/AnswerTimeLog.h"
#include "chart/AtomicFile.h"
#include "chart/RunLogReader.h"
#include "chart/StallChart.h"
#include "comm/UnicodeHelper.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

#include <cstdio>

namespace
{
// A stop signal outweighs how the run ended: the status is 128 plus its number, as shells report
// it, so SIGINT (2) gives 130. Otherwise 0 stands for a completed run and 1 for any other end.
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
    series.answerRequests = times.requests();
    series.answerUs = times.times();
    series.medianMs = s.medianUs / 1000.0;
    series.p99Ms = static_cast<double>(s.p99Us) / 1000.0;
    series.requestBytes = static_cast<uint32_t>(params.realtimeCommand.size());
    series.answerBytes = params.realtimeLength;
    series.baudRate = defaultLogBaudRate;
}

// False, with the reason in the log, when the chart cannot be written.
bool writeChart(const std::string& path, const RunSummary& run)
{
    RunSeries series;
    series.port = run.params->port;
    series.startTime = startTimeFromLogName(run.logFile);
    series.answersPerSecond = run.result->packetPerSec;
    series.received = run.result->receivedPacketCount;
    series.dropped = run.result->droppedPacketCount;
    series.emptyReads = run.record->emptyReadTable;
    addAnswerTimes(series, *run.params, run.record->answerTimes);
    std::string error;
    // The renderer takes a list of runs; here it is a list of one.
    if (writeFileAtomically(path, renderStallChart({series}), error))
        return true;
    Logger::log(wxT("Cannot write the stall chart: %s"),
                UnicodeHelper::fromByteString(error.c_str()).wc_str());
    return false;
}
} // namespace

int listPorts(const ProgramOptions& options)
{
    const std::vector<PortInfo> ports = PortLister().list();
    // Without --json the ports are printed as a table for reading; with it they go to the given
    // path, where "-" means standard output.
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

int runWithOptions(const ProgramOptions& options, const wxString& logFile)
{
    const TestParams& params = options.params;
    RunSettings settings;
    // When the JSON document goes to standard output the progress line is switched off, as it
    // would end up in the middle of the document.
    settings.progress = options.jsonPath == "-" ? nullptr : stdout;
    settings.timeAnswers = true;
    TestResult result;
    RunRecord record;
    // Taken before the run, so that the document tells when it began and not when it was written.
    const std::string started = isoLocalTimeNow();
    const RunEnd end = runAsTheProgram(params, result, settings, record);
    // A run that never took place, for example because its port did not open, has no figures to
    // report.
    if (tookPlace(end))
    {
        logTestParams(params);
        logTestResult(result);
        logAnswerTimes(record.answerTimes);
        logLineErrors(record);
        logAnswerTimeRows(record.answerTimes);
    }
    // Settled before the files are written; below it can only change from 0 to 1.
    int status = statusOf(end);
    // Holds pointers to params, result and record, so it must not outlive this call.
    const RunSummary summary{versionText(), started, UnicodeHelper::toBytes(logFile),
                             &params,       &result, &record};
    // No chart asked for, or no run to draw, counts as written and is no failure.
    const bool chartWritten =
        options.svgPath.empty() || !tookPlace(end) || writeChart(options.svgPath, summary);
    // Written even when the run did not take place, since its "end" field says why, and also tried
    // after the chart has failed.
    const bool jsonWritten = options.jsonPath.empty() || writeJson(options.jsonPath, summary);
    // A failed file turns success into 1 but does not hide a status that already tells of a signal
    // or a failed run.
    if ((!chartWritten || !jsonWritten) && status == 0)
        status = 1;
    return status;
}
