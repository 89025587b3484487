#include "app/scripted/OptionsRun.h"

#include "app/scripted/JsonResult.h"
#include "app/run/Reports.h"
#include "app/run/SerialTestRun.h"
#include "platform/AtomicFile.h"
#include "chart/RunLogReader.h"
#include "platform/StopSignal.h"
#include "chart/StallChart.h"
#include "comm/UnicodeHelper.h"
#include "serial/PortLister.h"
#include "services/Logger.h"

#include <cstdio>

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
    std::string error;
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
    if (options.action == ProgramOptions::Action::Help)
        std::fputs(usageText().c_str(), stdout);
    else if (options.action == ProgramOptions::Action::Version)
        std::printf("serialtest %s\n", versionText().c_str());
    else if (options.action == ProgramOptions::Action::List)
        return listPorts(options);
    else
        return -1;
    return 0;
}

int runWithOptions(const ProgramOptions& options, const wxString& logFile)
{
    RunSettings settings;
    settings.progress = options.jsonPath == "-" ? nullptr : stdout;
    settings.timeAnswers = true;
    settings.asTheProgram = true;
    RunSummary run{versionText(), isoLocalTimeNow(), UnicodeHelper::toBytes(logFile), options.params, {}};
    run.record = runSerialTest(run.params, settings);
    const RunEnd end = run.record.end;
    if (tookPlace(end))
    {
        logTestParams(run.params);
        logTestResult(run.record.result);
        logAnswerTimes(run.record.answerTimes);
    }
    int status = statusOf(end);
    const bool chartWritten = options.svgPath.empty() || !tookPlace(end) || writeChart(options.svgPath, run);
    const bool jsonWritten = options.jsonPath.empty() || writeJson(options.jsonPath, run);
    if ((!chartWritten || !jsonWritten) && status == 0)
        status = 1;
    return status;
}
