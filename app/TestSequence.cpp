#include "app/TestSequence.h"

#include "app/Dialogue.h"
#include "app/Reports.h"
#include "app/SerialTestRun.h"
#include "app/StopSignal.h"
#include "app/TestParams.h"
#include "serial/PortLister.h"

int runTestSequence(std::FILE* in, std::FILE* out)
{
    TestParams params;
    askTestParams(params, in, out);
    TestResult result;
    RunSettings settings;
    settings.progress = out;
    settings.stop = &StopSignal::flag();
    const PortLister ports;
    settings.ports = &ports;
    RunRecord record;
    StopSignal::catchDuringRun();
    const RunEnd end = runSerialTest(params, result, settings, record);
    StopSignal::release();
    if (tookPlace(end))
    {
        logTestParams(params);
        logTestResult(result);
    }
    return StopSignal::flag() != 0 ? 128 + StopSignal::flag() : 0;
}
