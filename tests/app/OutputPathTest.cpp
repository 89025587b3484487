// The real serialtest binary and where its outputs go: a standard output that closes during the run,
// outputs that are streams rather than files, long names, and outputs that cannot be made at all.
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
ProgramRun runThrough(const std::string& shell, std::vector<std::string> arguments)
{
    ProgramRunOptions options;
    options.launcher = {"/bin/bash", "-c", shell};
    options.arguments = std::move(arguments);
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 20000;
    return runProgram(options);
}

// The line's settings and exclusive mode as another program finds them.
struct LineState
{
    termios tio = {};
    int exclusive = -1;
};

LineState lineState(const std::string& device)
{
    LineState state;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return state;
    ::tcgetattr(fd, &state.tio);
    ::ioctl(fd, TIOCGEXCL, &state.exclusive);
    ::close(fd);
    return state;
}
} // namespace

// Standard output that a reader closes early (a pipe into head): the run goes on without its progress
// lines, gives the port back as it found it, writes its JSON result and ends with status 1 and a message,
// not by SIGPIPE.
TEST(OutputPathTest, AClosedStandardOutputEndsTheRunCleanly)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    const LineState before = lineState(sim.device());
    ASSERT_EQ(before.exclusive, 0);
    TempDir out;
    const std::string json = out.path() + "/result.json";
    // "true" ends at once, so the progress lines meet a pipe nobody reads; bash tells the program's status.
    // SIGPIPE at its default action, as from a terminal, whatever this process was started with.
    const ProgramRun run = runThrough("env --default-signal=PIPE \"$0\" \"$@\" | true; "
                                      "echo \"status ${PIPESTATUS[0]}\" >&2",
                                      {"-p", sim.device(), "-n", "20", "-j", json});
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.err.find("status 1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.log.find("Cannot write standard output: Broken pipe"), std::string::npos);
    const LineState after = lineState(sim.device());
    EXPECT_EQ(after.exclusive, 0) << "the line is still held exclusively";
    EXPECT_EQ(after.tio.c_lflag, before.tio.c_lflag);
    EXPECT_EQ(after.tio.c_cflag, before.tio.c_cflag);
    const std::string text = readFile(json);
    ASSERT_FALSE(text.empty()) << "no JSON result";
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["end"], "completed");
    EXPECT_EQ(doc["requestsSent"], 20);
    EXPECT_EQ(doc["result"]["receivedPacketCount"], 20);
}
