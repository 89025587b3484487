/*
 * Carries one test from the prompts to the reports: the answers fill the parameters, the run fills
 * result and record, and the reports read them only when the run took place.
 */
#include "app/TestSequence.h"

#include "app/Dialogue.h"
#include "app/Reports.h"
#include "app/SerialTestRun.h"
#include "app/StopSignal.h"
#include "app/TestParams.h"
#include "serial/PortLister.h"

RunEnd runAsTheProgram(const TestParams& params, TestResult& result, RunSettings settings, RunRecord& record)
{
    // The copied settings point to this local, so it must outlive the runSerialTest call.
    const PortLister ports;
    settings.ports = &ports;
    settings.stop = &StopSignal::flag();
    StopSignal::catchDuringRun();
    const RunEnd end = runSerialTest(params, result, settings, record);
    StopSignal::release();
    return end;
}

int runTestSequence(std::FILE* in, std::FILE* out)
{
    TestParams params;
    askTestParams(params, in, out);
    TestResult result;
    RunSettings settings;
    settings.progress = out;
    RunRecord record;
    const RunEnd end = runAsTheProgram(params, result, settings, record);
    if (tookPlace(end))
    {
        logTestParams(params);
        logTestResult(result);
        logLineErrorsMoved(record);
    }
    // SIGINT, number 2, gives 130.
    return StopSignal::flag() != 0 ? 128 + StopSignal::flag() : 0;
}
