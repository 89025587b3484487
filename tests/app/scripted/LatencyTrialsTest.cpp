// --try-latency on an FTDI adapter laid out in a fake sysfs tree whose number is the simulator's
// pseudo-terminal: each value is in the timer file while its run goes, the first value comes back at the
// end, after Ctrl-C, and at the next start after the trials were killed; and on a port with no adapter
// (the real system's view of a pseudo-terminal) the reason is said and nothing is changed.
#include "app/scripted/LatencyTrials.h"
#include "services/Logger.h"
#include "tests/serial/FakeSysTree.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string numberOf(const std::string& device)
{
    struct stat st;
    if (::stat(device.c_str(), &st) != 0)
        return "";
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// What the trials did, as the parent saw them: the values the timer file held in their order, how the
// child ended, and what it wrote.
struct Trials
{
    std::vector<std::string> seen;
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
    std::string log;
};

// The simulator behind an FTDI at 16 ms in the tree; the trials run in a child (as the program's process),
// and the parent sends stopSignal once the timer holds stopAt.
class LatencyTrialsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sim.device().empty());
        tree.usb({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FTDI", "FT232R USB UART", "A1", "16\n", ""},
                 "1-1", numberOf(sim.device()));
        timerFile = tree.sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer";
        logFile = tree.dir.path() + "/serialtest-run.txt";
        restoreFile = tree.dir.path() + "/serialtest-latency-restore.txt";
    }

    Trials run(const std::vector<int>& values, uint32_t count, const std::string& stopAt = "",
               int stopSignal = 0)
    {
        ProgramOptions options;
        options.params.port = sim.device();
        options.params.sampleCount = count;
        options.params.realtimeCommand = "D";
        options.params.realtimeLength = 64;
        options.params.readByteTimeout = 64;
        options.tryLatencyMs = values;
        options.quiet = true;
        const std::string outFile = tree.dir.path() + "/out.txt";
        const std::string errFile = tree.dir.path() + "/err.txt";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            // As from a terminal: the stop signals at their default action until the run catches them.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            if (std::freopen(outFile.c_str(), "w", stdout) == nullptr ||
                std::freopen(errFile.c_str(), "w", stderr) == nullptr)
                ::_exit(99);
            Logger::initLog(wxString::FromUTF8(logFile));
            const int status = runLatencyTrials(options, wxString::FromUTF8(logFile), tree.sys, tree.dev);
            Logger::closeLog();
            std::fflush(nullptr);
            ::_exit(status);
        }
        Trials t;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        bool signalled = false;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0)
        {
            // A plain file reads empty for a moment while it is rewritten (sysfs never does).
            const std::string now = readFile(timerFile);
            if (!now.empty() && (t.seen.empty() || t.seen.back() != now))
                t.seen.push_back(now);
            if (!signalled && stopSignal != 0 && now == stopAt)
            {
                // Well into that value's run.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::kill(pid, stopSignal);
                signalled = true;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the trials did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The value given back just before the child ended.
        const std::string last = readFile(timerFile);
        if (t.seen.empty() || t.seen.back() != last)
            t.seen.push_back(last);
        t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        t.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        t.out = readFile(outFile);
        t.err = readFile(errFile);
        t.log = readFile(logFile);
        return t;
    }

    Simulator sim{{"--baud", "19200"}};
    FakeTree tree;
    std::string timerFile;
    std::string logFile;
    std::string restoreFile;
};

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(LatencyTrialsTest, SetsEachValueForItsRunThenGivesTheFirstBack)
{
    const Trials t = run({1, 4, 2}, 40);
    EXPECT_EQ(t.exitCode, 0) << t.err;
    // Each value in the file during its run, in the order given, and the first one back at the end.
    EXPECT_EQ(t.seen, (std::vector<std::string>{"16\n", "1\n", "4\n", "2\n", "16\n"})) << t.err;
    EXPECT_EQ(readFile(timerFile), "16\n");
    EXPECT_FALSE(std::filesystem::exists(restoreFile));
    // The table: a row per value with answers/s, p99 and share, and the best named.
    EXPECT_TRUE(holds(t.out, "timer   answers/s      p99 ms     share")) << t.out;
    for (const char* row : {"    1 ms", "    4 ms", "    2 ms"})
        EXPECT_TRUE(holds(t.out, row)) << row << "\n" << t.out;
    // The share received, as a percentage (all of them on a quiet machine; a busy one may drop one).
    EXPECT_TRUE(holds(t.out, " %\n")) << t.out;
    EXPECT_TRUE(holds(t.out, "best: ")) << t.out;
    EXPECT_TRUE(holds(t.err, "given back its first value, 16 ms")) << t.err;
    // The log has the table too, and each run's reports.
    EXPECT_TRUE(holds(t.log, "timer   answers/s")) << t.log;
    EXPECT_TRUE(holds(t.log, "set to 4 ms for its run")) << t.log;
}

// Ctrl-C and SIGTERM during the second value's run: that run ends, the third value is never set, the first
// comes back, and the status says which signal ended it.
TEST_F(LatencyTrialsTest, AStopSignalEndsTheTrialsAndGivesTheFirstValueBack)
{
    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        const Trials t = run({1, 2, 8}, 120, "2\n", signal);
        EXPECT_EQ(t.signal, 0) << "killed by the signal instead of ending on it";
        EXPECT_EQ(t.exitCode, 128 + signal) << t.err;
        ASSERT_FALSE(t.seen.empty());
        EXPECT_EQ(t.seen.back(), "16\n");
        for (const std::string& value : t.seen)
            EXPECT_NE(value, "8\n") << "a value after the stop was set";
        EXPECT_EQ(readFile(timerFile), "16\n");
        EXPECT_FALSE(std::filesystem::exists(restoreFile));
        // The value that completed is in the table; the one stopped is not.
        EXPECT_TRUE(holds(t.out, "    1 ms")) << t.out;
        EXPECT_FALSE(holds(t.out, "    2 ms")) << t.out;
    }
}

// Killed outright (as in a crash) the trials cannot give the value back: it stays beside the log, and the
// next run of the program from that folder gives it back before anything else.
TEST_F(LatencyTrialsTest, AfterACrashTheNextStartGivesTheValueBack)
{
    const Trials t = run({4, 8}, 120, "4\n", SIGKILL);
    EXPECT_EQ(t.signal, SIGKILL);
    ASSERT_EQ(readFile(timerFile), "4\n");
    ASSERT_TRUE(std::filesystem::exists(restoreFile));

    ProgramRunOptions options;
    options.arguments = {"-p", sim.device(), "-n", "3", "-q", "--log-dir", tree.dir.path()};
    options.closeInputAfterAnswers = true;
    const ProgramRun next = runProgram(options);
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(readFile(timerFile), "16\n");
    EXPECT_FALSE(std::filesystem::exists(restoreFile));
    EXPECT_TRUE(holds(next.err, "Gave the latency timer ")) << next.err;
    EXPECT_TRUE(holds(next.err, "/latency_timer back its value 16 ms, which a run that did not end left changed"))
        << next.err;
}

// The real system describes no adapter behind a pseudo-terminal: the reason, status 1, no run, and no
// file beside the log.
TEST(LatencyTrialsProgramTest, APortWithoutATimerIsSaidAndNothingChanges)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    TempDir logs;
    ProgramRunOptions options;
    options.arguments = {"-p", sim.device(), "--try-latency", "1,16", "--log-dir", logs.path()};
    options.closeInputAfterAnswers = true;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(holds(run.err, "Cannot try latency timer values: " + sim.device() +
                                   " is not a USB adapter the system describes"))
        << run.err;
    EXPECT_TRUE(holds(run.err, "nothing was changed")) << run.err;
    EXPECT_FALSE(holds(run.err, "Open serial port")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(logs.path() + "/serialtest-latency-restore.txt"));
}
} // namespace
