// The driver's line-error counters over a run: read after the port opens and at the end, the difference
// in the scripted run's "LINE ERRORS" report and JSON lineErrors, and one line in the dialogue's log only
// when a counter moved. Real runs on a pseudo-terminal; the counters a real driver would keep come from
// the replaced system call, and a bare pseudo-terminal shows what a driver without counters gives.
#include "app/dialogue/TestSequence.h"
#include "app/run/Reports.h"
#include "app/run/SerialTestRun.h"
#include "app/scripted/JsonResult.h"
#include "serial/posix/LineCounterCall.h"
#include "tests/support/LoggedRun.h"
#include "tests/support/PtyDevice.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <linux/serial.h>

namespace
{
// The readings the replaced call gives, one per call (the last one again after that); none: refused.
std::vector<std::optional<serial_icounter_struct>> readings;
std::size_t readingsGiven = 0;

int scriptedLineCounters(int, serial_icounter_struct* counts)
{
    const std::optional<serial_icounter_struct>& r = readings[std::min(readingsGiven++, readings.size() - 1)];
    if (!r)
    {
        errno = EINVAL;
        return -1;
    }
    *counts = *r;
    return 0;
}

serial_icounter_struct counters(int frame, int overrun, int parity, int brk, int bufferOverrun)
{
    serial_icounter_struct c = {};
    c.frame = frame;
    c.overrun = overrun;
    c.parity = parity;
    c.brk = brk;
    c.buf_overrun = bufferOverrun;
    return c;
}

struct LineErrorCase
{
    const char* name;
    // Empty: the system's own call on the bare pseudo-terminal.
    std::vector<std::optional<serial_icounter_struct>> readings;
    std::vector<std::string> report; // after "LINE ERRORS"
    const char* json;
    const char* dialogueLine; // null: none
};

const std::string notCounted = "\tnot counted: the driver keeps no error counters for this port";

const LineErrorCase cases[] = {
    {"counters moved",
     {counters(1, 2, 3, 4, 5), counters(3, 2, 3, 5, 9)},
     {"\tframing: 2", "\toverrun: 0", "\tparity: 0", "\tbreak: 1", "\tbuffer overrun: 4"},
     R"({"frame": 2, "overrun": 0, "parity": 0, "break": 1, "bufferOverrun": 4})",
     "Line errors during the run: framing 2, overrun 0, parity 0, break 1, buffer overrun 4"},
    {"counters kept, none moved",
     {counters(9, 9, 9, 9, 9)},
     {"\tframing: 0", "\toverrun: 0", "\tparity: 0", "\tbreak: 0", "\tbuffer overrun: 0"},
     R"({"frame": 0, "overrun": 0, "parity": 0, "break": 0, "bufferOverrun": 0})",
     nullptr},
    {"a counter wrapped during the run",
     {counters(-1, 0, 0, 0, 0), counters(1, 0, 0, 0, 0)},
     {"\tframing: 2", "\toverrun: 0", "\tparity: 0", "\tbreak: 0", "\tbuffer overrun: 0"},
     R"({"frame": 2, "overrun": 0, "parity": 0, "break": 0, "bufferOverrun": 0})",
     "Line errors during the run: framing 2, overrun 0, parity 0, break 0, buffer overrun 0"},
    {"readable at the opening only",
     {counters(1, 1, 1, 1, 1), std::nullopt},
     {"\tnot counted: the counters could not be read at the end of the run"},
     "null",
     nullptr},
    {"no counters (a pseudo-terminal)", {}, {notCounted}, "null", nullptr},
};

TestParams paramsFor(const PtyDevice& device)
{
    TestParams params;
    params.port = device.path();
    params.sampleCount = 3;
    params.realtimeCommand = "D";
    params.realtimeLength = 4;
    params.readByteTimeout = 500;
    return params;
}

// Runs body in a logging child with the case's counters in place and a device that answers.
LoggedRun runWithCounters(const LineErrorCase& c, PtyDevice& device, const std::function<void()>& body)
{
    readings = c.readings;
    readingsGiven = 0;
    return runLogged(
        [&]
        {
            if (!c.readings.empty())
                replaceLineCounterCall(&scriptedLineCounters);
            EXPECT_TRUE(device.startDevice("D", "abcd", 0));
            body();
            device.stopDevice();
        });
}

std::vector<std::string> after(const std::vector<std::string>& lines, const std::string& first)
{
    const auto at = std::find(lines.begin(), lines.end(), first);
    return at == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, lines.end());
}
} // namespace

// A scripted run: the report after the others, and the same numbers (or null) in the JSON result.
TEST(LineErrorsTest, TheScriptedRunReportsTheDifferenceOrThatNoneIsCounted)
{
    for (const LineErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PtyDevice device;
        TempDir dir;
        const std::string jsonPath = dir.path() + "/result.json";
        const LoggedRun run =
            runWithCounters(c, device,
                            [&]
                            {
                                const TestParams params = paramsFor(device);
                                const RunRecord record = runSerialTest(params, RunSettings());
                                logLineErrors(record);
                                const RunSummary summary{"0", "", "", params, record};
                                std::ofstream(jsonPath) << jsonResult(summary);
                            });
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(after(run.fileLines, "LINE ERRORS"), c.report);
        const nlohmann::json doc = nlohmann::json::parse(readFile(jsonPath));
        EXPECT_EQ(doc["lineErrors"], nlohmann::json::parse(c.json));
        EXPECT_EQ(doc["result"]["receivedPacketCount"], 3) << "the counters do not disturb the run";
    }
}

// The dialogue: its log as it always was, plus one line after the result report when a counter moved.
TEST(LineErrorsTest, TheDialogueAddsOneLineOnlyWhenACounterMoved)
{
    for (const LineErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PtyDevice device;
        const std::string answers = device.path() + "\n3\nD\n4\n0\n500\n";
        const LoggedRun run = runWithCounters(c, device,
                                              [&]
                                              {
                                                  std::FILE* in = ::fmemopen(
                                                      const_cast<char*>(answers.data()), answers.size(), "r");
                                                  std::FILE* out = std::fopen("/dev/null", "w");
                                                  EXPECT_EQ(runTestSequence(in, out), 0);
                                                  std::fclose(in);
                                                  std::fclose(out);
                                              });
        ASSERT_EQ(run.exitCode, 0);
        const std::vector<std::string> tail = after(run.fileLines, "\treceived RT packet count: 3");
        ASSERT_EQ(tail.size(), c.dialogueLine ? 4u : 3u) << "sum of empty read, read bytes, rate";
        if (c.dialogueLine)
        {
            EXPECT_EQ(tail.back(), c.dialogueLine);
        }
        EXPECT_EQ(std::count(run.fileLines.begin(), run.fileLines.end(), "LINE ERRORS"), 0);
    }
}
