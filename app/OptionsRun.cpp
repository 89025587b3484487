#include "app/OptionsRun.h"

#include "app/JsonResult.h"
#include "app/Reports.h"
#include "app/SerialTestRun.h"
#include "app/StopSignal.h"
#include "services/Logger.h"
#include "services/TextCodec.h"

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
bool writeJson(const ProgramOptions& options, const RunSummary& summary)
{
    std::string reason;
    if (writeResultFile(options.jsonPath, jsonResult(summary), reason))
        return true;
    const wxString path(options.jsonPath.c_str(), TextCodec::conv());
    const wxString why(reason.c_str(), TextCodec::conv());
    Logger::log(wxT("Cannot write the JSON result to %s: %s"), path.wc_str(), why.wc_str());
    return false;
}
} // namespace

int runWithOptions(const ProgramOptions& options, const wxString& logFile)
{
    const TestParams& params = options.params;
    RunSettings settings;
    settings.progress = options.jsonPath == "-" ? nullptr : stdout;
    settings.stop = &StopSignal::flag();
    settings.timeAnswers = true;
    TestResult result;
    RunRecord record;
    const std::string started = isoLocalTimeNow();

    StopSignal::catchDuringRun();
    const RunEnd end = runSerialTest(params, result, settings, record);
    StopSignal::release();
    if (tookPlace(end))
    {
        logTestParams(params);
        logTestResult(result);
        logAnswerTimes(record.answerTimes);
    }
    int status = statusOf(end);
    if (!options.jsonPath.empty())
    {
        const wxCharBuffer logBytes = logFile.mb_str(TextCodec::conv());
        const RunSummary summary{versionText(), started, std::string(logBytes.data(), logBytes.length()),
                                 &params,       &result, &record};
        if (!writeJson(options, summary) && status == 0)
            status = 1;
    }
    return status;
}
