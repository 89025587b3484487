#include "app/TestSequence.h"

#include "app/Dialogue.h"
#include "app/Reports.h"
#include "app/SerialTestRun.h"
#include "app/TestParams.h"

void runTestSequence(std::FILE* in, std::FILE* out)
{
    TestParams params;
    askTestParams(params, in, out);
    TestResult result;
    if (runSerialTest(params, result, out))
    {
        logTestParams(params);
        logTestResult(result);
    }
}
