// A short run of the real serialtest binary under valgrind's memcheck: no memory errors, and nothing
// definitely lost by the time it exits.
#include "tests/support/ProgramRun.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

TEST(ValgrindRun, ShortRunHasNoMemoryErrorsAndLosesNothing)
{
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    TempDir scratch;
    const std::string report = scratch.path() + "/memcheck.txt";
    ProgramRunOptions options;
    options.launcher = {VALGRIND_PATH,
                        "--error-exitcode=1",
                        "--leak-check=full",
                        "--errors-for-leak-kinds=definite",
                        "--suppressions=" VALGRIND_SUPPRESSIONS,
                        "--log-file=" + report};
    options.answerLines = {sim.device(), "20", "D", "64", "0", "64"};
    options.timeoutMs = 60000;
    const ProgramRun run = runProgram(options);
    const std::string memcheck = readFile(report);

    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.waitedForEnter);
    // 1 would be memcheck's own exit code for an error or a definite leak.
    EXPECT_EQ(run.exitCode, 0) << memcheck;
    EXPECT_NE(memcheck.find("ERROR SUMMARY: 0 errors"), std::string::npos) << memcheck;
    const bool noneLost = memcheck.find("definitely lost: 0 bytes in 0 blocks") != std::string::npos ||
                          memcheck.find("All heap blocks were freed") != std::string::npos;
    EXPECT_TRUE(noneLost) << memcheck;
    // The run itself was whole: every answer came and the reports were written.
    EXPECT_NE(run.log.find("\treceived RT packet count: 20\n"), std::string::npos) << run.log;
    EXPECT_EQ(logMessages(run.err), logMessages(run.log));
}
