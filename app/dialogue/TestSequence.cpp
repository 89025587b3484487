#include "app/dialogue/TestSequence.h"

#include "chart/RunLogText.h"

#include "app/dialogue/Dialogue.h"
#include "app/run/Reports.h"
#include "app/run/SerialTestRun.h"
#include "platform/StopSignal.h"
#include "services/Logger.h"

int runTestSequence(std::FILE* in, std::FILE* out)
{
    TestParams params;
    askTestParams(params, in, out);
    RunSettings settings;
    settings.progress = out;
    settings.asTheProgram = true;
    const RunRecord record = runSerialTest(params, settings);
    if (tookPlace(record.end))
    {
        logTestParams(params);
        logTestResult(record.result);
        logLineErrorsMoved(record);
        logOutOfStepSeen(record);
    }
    return StopSignal::flag() != 0 ? 128 + StopSignal::flag() : 0;
}

int runClassicDialogue(std::FILE* in, std::FILE* out)
{
    const int status = runTestSequence(in, out);
    if (status == 0)
    {
        Logger::log(wxT("") RUN_LOG_FINISHED);
        std::fgetc(in);
    }
    return status;
}
