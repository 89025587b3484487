// The real serialtest binary where its surroundings are unusual: a folder with a non-ASCII name, closed
// standard streams, answers with Windows line ends, runs started together, a port another run holds, a
// log file on a full disk. Whatever the surroundings, the run is the same run and its log is whole.
#include "chart/RunLogReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"
#include "tools/support/Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
const std::string startPrefix = "Logger::initLog() Finished! - ";

// A run in one unusual surrounding: how the run is started and what it must show beyond a clean run.
struct Surrounding : NamedCase
{
    std::string folderName; // the program's folder, in bytes
    bool closeStdout = false;
    bool closeStderr = false;
    std::string lineEnd = "\n"; // after each answer
};

class SurroundingRun : public ::testing::TestWithParam<Surrounding>
{
};

// The six answers and the final ENTER, each with the case's line end, written at once.
ProgramRunOptions optionsFor(const Surrounding& c, const Dialogue& dialogue)
{
    ProgramRunOptions options;
    options.folderName = c.folderName;
    options.closeStdout = c.closeStdout;
    options.closeStderr = c.closeStderr;
    std::string lines;
    for (const std::string& answer : dialogue)
        lines += answer + c.lineEnd;
    lines += c.lineEnd; // the final ENTER
    // One answer line holding them all, its own line end dropped: the line ends are the case's.
    options.answerLines = {lines.substr(0, lines.size() - 1)};
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 15000;
    return options;
}
} // namespace

TEST_P(SurroundingRun, IsTheSameRunWithAWholeLog)
{
    const Surrounding& c = GetParam();
    Simulator sim({});
    ASSERT_FALSE(sim.device().empty());
    const Dialogue dialogue = {sim.device(), "5", "D", "16", "0", "64"};
    const ProgramRun run = runProgram(optionsFor(c, dialogue));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    ASSERT_EQ(run.logFiles.size(), 1u) << "the log is written, also in a folder of any name";

    // The log starts with its own path, the folder's bytes unchanged, and then holds the run's messages
    // once each: the port exactly as answered (no carriage return), nothing of the console's.
    const std::vector<std::string> all = logMessages(run.log);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], startPrefix + run.programDir + "/" + run.logFiles[0]);
    const RunReport report = readRunReport(run);
    expectRunMessages(report, dialogue, false);
    EXPECT_EQ(report.received, 5);
    EXPECT_EQ(run.log.find("PACKET"), std::string::npos);
    EXPECT_EQ(run.log.find("Com port ["), std::string::npos);
    if (!c.closeStderr)
    {
        EXPECT_EQ(logMessages(run.err), all) << "the console shows the log's messages";
    }
    if (!c.closeStdout)
    {
        EXPECT_EQ(run.out.rfind(allPrompts, 0), 0u);
        expectCountersAddUp(report, 5, 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, SurroundingRun,
                         ::testing::Values(Surrounding{{"Utf8Folder"}, "d\xC3\xB6r \xE2\x82\xAC"},
                                           Surrounding{{"FolderOfBytesThatAreNoUtf8"},
                                                       "latin1 \xE9t\xE9 \xFF"},
                                           Surrounding{{"StandardErrorClosed"}, "", false, true},
                                           Surrounding{{"StandardOutputClosed"}, "", true, false},
                                           Surrounding{{"BothClosed"}, "", true, true},
                                           Surrounding{{"WindowsLineEnds"}, "", false, false, "\r\n"}),
                         CaseName());

// Runs started in the same second from the same folder: each gets a log file of its own, and each log
// names its own file. (A rig starts one run per adapter at once.)
TEST(RunEnvironmentTest, RunsStartedTogetherEachKeepTheirOwnLog)
{
    TempDir dir;
    const std::string program = dir.path() + "/serialtest";
    ASSERT_EQ(::symlink(SERIALTEST_PATH, program.c_str()), 0);
    const int runs = 100;
    std::vector<std::unique_ptr<Subprocess>> started;
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int i = 0; i < runs; ++i)
    {
        // No input: every answer takes its default, and the run on the default port ends at once.
        Subprocess::Setup setup;
        setup.in = setup.out = setup.err = nothing;
        started.push_back(std::make_unique<Subprocess>());
        std::string error;
        ASSERT_TRUE(started.back()->start(program, {program}, setup, error)) << error;
    }
    for (auto& run : started)
    {
        ASSERT_TRUE(run->waitUntil(Subprocess::Clock::now() + std::chrono::seconds(30)));
        EXPECT_EQ(run->exitCode(), 0);
    }
    ::close(nothing);
    std::set<std::string> named;
    int logs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("serialtest-", 0) != 0)
            continue;
        ++logs;
        const std::vector<std::string> messages = logMessages(readFile(entry.path().string()));
        ASSERT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.rfind(startPrefix, 0) == 0; }),
                  1)
            << name << ": one run's log, not two runs in one file";
        EXPECT_EQ(messages[0], startPrefix + entry.path().string());
        named.insert(messages[0]);
    }
    EXPECT_EQ(logs, runs);
    EXPECT_EQ(named.size(), static_cast<std::size_t>(runs));
}

// A second run on a port that a run is using is refused at once with the reason; the first run goes on
// untouched.
TEST(RunEnvironmentTest, APortInUseIsRefusedAndTheRunThatHasItIsUnaffected)
{
    Simulator sim({"--baud", "19200"});
    ASSERT_FALSE(sim.device().empty());
    ProgramRunOptions first;
    first.arguments = {"-p", sim.device(), "-n", "40"};
    first.closeInputAfterAnswers = true;
    ProgramRun firstRun;
    std::thread holder([&] { firstRun = runProgram(first); });
    // Once the first run is under way (its progress lines flow), a second one on the same port.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ProgramRunOptions second;
    second.arguments = {"-p", sim.device(), "-n", "5"};
    second.closeInputAfterAnswers = true;
    const ProgramRun secondRun = runProgram(second);
    holder.join();

    EXPECT_EQ(secondRun.exitCode, 1);
    const RunReport refused = readRunReport(secondRun);
    EXPECT_EQ(refused.messages,
              (std::vector<std::string>{
                  cannotOpenPrefix + sim.device(),
                  "Reason: the port is in use by another program (Device or resource busy)"}));
    EXPECT_LT(secondRun.seconds, 5.0);

    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err.substr(0, 2000);
    const RunReport kept = readRunReport(firstRun);
    EXPECT_EQ(kept.received, 40);
    EXPECT_EQ(kept.dropped, 0);
    EXPECT_EQ(requestsSeenBy(sim), 40);
}

// A log file that fills the disk: the console still shows every message, and one warning there names the
// file and the reason. A small tmpfs in a private mount namespace holds the program and its log.
TEST(RunEnvironmentTest, AFullDiskIsToldOnceAndTheConsoleKeepsTheWholeRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs the tests as root)";
    // Answers of 1024 bytes: a table of 1024 rows makes a log of about 8 KiB.
    Simulator sim({"--length", "1024"});
    ASSERT_FALSE(sim.device().empty());
    TempDir mountPoint;
    const std::string resultPath = mountPoint.path() + ".result";
    const ChildResult child = runInChild(
        [&]
        {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            {
                std::ofstream(resultPath) << "no namespace: " << std::strerror(errno);
                return;
            }
            // All but a little of the space taken: the log fills the rest in the middle of the run.
            std::ofstream(mountPoint.path() + "/filler", std::ios::binary) << std::string(60 * 1024, 'x');
            ProgramRunOptions options;
            options.programParent = mountPoint.path();
            options.answerLines = {sim.device(), "20", "D", "1024", "0", "2048"};
            const ProgramRun run = runProgram(options);
            std::ofstream out(resultPath, std::ios::binary);
            out << run.exitCode << '\n' << run.log.size() << '\n' << run.err;
        });
    ASSERT_EQ(child.exitCode, 0) << child.stderrText;
    const std::string result = readFile(resultPath);
    ::unlink(resultPath.c_str());
    if (result.rfind("no namespace", 0) == 0)
        GTEST_SKIP() << "no private mount namespace here: " << result;
    std::istringstream in(result);
    int exitCode = -1;
    std::size_t logSize = 0;
    in >> exitCode >> logSize;
    const std::string console = result.substr(result.find('\n', result.find('\n') + 1) + 1);
    EXPECT_EQ(exitCode, 0);
    const std::vector<std::string> messages = logMessages(console);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m)
                            {
                                return m.rfind("Warning: Cannot write log file ", 0) == 0 &&
                                       m.find(": No space left on device") != std::string::npos;
                            }),
              1)
        << console;
    // The console has the whole run: the table, both reports and the final message.
    for (const char* needed :
         {"Empty read result:", "TEST PARAMS", "\treceived RT packet count: 20", finishedMessage.c_str()})
        EXPECT_NE(std::find(messages.begin(), messages.end(), std::string(needed)), messages.end()) << needed;
    EXPECT_GT(logSize, 0u);
    EXPECT_LE(logSize, 4096u) << "the file stopped where the disk was full";
}

// A scripted run whose log fills the disk: the log ends at its last whole line and reads back as a log
// cut short; the reports the file could not take are on standard error; the result lines say the log is
// incomplete and the status is 1, as for any output not written whole.
TEST(RunEnvironmentTest, AScriptedRunWhoseLogFillsTheDiskSaysSoAndKeepsTheReports)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs the tests as root)";
    // Answers of 1024 bytes: the table of 1024 rows alone is larger than what is left. Each answer 2 ms
    // after its request, so that the run lasts long enough for its interval lines to fill the page before
    // the reports, however fast the answers are read.
    Simulator sim({"--length", "1024", "--delay", "2"});
    ASSERT_FALSE(sim.device().empty());
    TempDir mountPoint;
    const std::string resultPath = mountPoint.path() + ".result";
    const std::string logCopy = mountPoint.path() + ".log";
    const ChildResult child = runInChild(
        [&]
        {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            {
                std::ofstream(resultPath) << "no namespace: " << std::strerror(errno);
                return;
            }
            // One page left: the interval lines and the table fill it.
            std::ofstream(mountPoint.path() + "/filler", std::ios::binary) << std::string(60 * 1024, 'x');
            ProgramRunOptions options;
            options.arguments = {"-p",   sim.device(), "-n",   "150",       "-l",
                                 "1024", "--interval", "10ms", "--log-dir", mountPoint.path()};
            options.closeInputAfterAnswers = true;
            const ProgramRun run = runProgram(options);
            for (const auto& entry : std::filesystem::directory_iterator(mountPoint.path()))
                if (entry.path().filename() != "filler")
                    std::filesystem::copy_file(entry.path(), logCopy);
            std::ofstream out(resultPath, std::ios::binary);
            out << run.exitCode << '\n' << run.out << '\f' << run.err;
        });
    ASSERT_EQ(child.exitCode, 0) << child.stderrText;
    const std::string result = readFile(resultPath);
    ::unlink(resultPath.c_str());
    if (result.rfind("no namespace", 0) == 0)
        GTEST_SKIP() << "no private mount namespace here: " << result;
    const std::string out = result.substr(result.find('\n') + 1, result.find('\f') - result.find('\n') - 1);
    const std::string err = result.substr(result.find('\f') + 1);
    EXPECT_EQ(std::stoi(result), 1) << out << err;
    EXPECT_NE(out.find(" (incomplete: No space left on device)\n"), std::string::npos) << out;
    const std::vector<std::string> messages = logMessages(err);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m)
                            { return m.rfind("Warning: Cannot write log file ", 0) == 0; }),
              1)
        << err;
    for (const char* report :
         {"Empty read result:", "TEST PARAMS", "TEST RESULT", "\treceived RT packet count: 150"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), std::string(report)), messages.end())
            << report << "\n"
            << err;
    const std::string log = readFile(logCopy);
    ::unlink(logCopy.c_str());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << "the log ends at a whole line";
    EXPECT_EQ(log.find("TEST RESULT"), std::string::npos);
    RunSeries series;
    std::string error;
    const std::string kept = mountPoint.path() + ".kept.txt";
    std::ofstream(kept, std::ios::binary) << log;
    EXPECT_TRUE(readRunLog(kept, series, error)) << error << "\n" << log;
    EXPECT_TRUE(series.cutShort);
    ::unlink(kept.c_str());
}
