// The Windows build's serialtest.exe under Wine, against the simulated control unit: a Windows program
// cannot make a pseudo-terminal, so this Linux test starts the simulator, makes its device a COM port of
// the Wine session (a comN link in the prefix's dosdevices) and runs the program through Wine, as the
// valgrind test runs it through valgrind. Skipped, with the reason, without the Windows build or outside
// a Wine session (scripts/wine-session; scripts/test runs these there).
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramChecks.h"
#include "tests/support/ProgramRun.h"
#include "tools/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Wine's start is part of every run; generous for a loaded machine.
const double boundSeconds = 30.0;

// The reason to skip, or empty when the Windows program can run here.
std::string whyNotRunnable()
{
    struct stat st;
    if (::stat(SERIALTEST_WINDOWS_EXE, &st) != 0)
        return std::string("no Windows build at ") + SERIALTEST_WINDOWS_EXE +
               " (scripts/setup-windows makes it)";
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0')
        return "not inside a Wine session (run through scripts/wine-session, as scripts/test does)";
    return std::string();
}

#define SKIP_WITHOUT_WINE()                                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        const std::string why = whyNotRunnable();                                                            \
        if (!why.empty())                                                                                    \
            GTEST_SKIP() << why;                                                                             \
    } while (0)

std::string dosDevices()
{
    return std::string(std::getenv("WINEPREFIX")) + "/dosdevices/";
}

// A COM port of the Wine session for a device: the first free comN from COM10 up (tests run side by
// side, each with its own), removed when it goes. From COM10 up also because those names open only
// through the device namespace (\\.\COM10), which the program must use.
class ComPort
{
public:
    explicit ComPort(const std::string& device)
    {
        for (int n = 10; n < 256 && name.empty(); ++n)
        {
            const std::string candidate = dosDevices() + "com" + std::to_string(n);
            if (::symlink(device.c_str(), candidate.c_str()) == 0)
            {
                link = candidate;
                name = "COM" + std::to_string(n);
            }
            else if (errno != EEXIST)
                break;
        }
    }
    ~ComPort()
    {
        if (!link.empty())
            ::unlink(link.c_str());
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Empty when no link could be made.
    const std::string& portName() const { return name; }

private:
    std::string link;
    std::string name;
};

ProgramRunOptions underWine(std::vector<std::string> answers)
{
    ProgramRunOptions options;
    options.launcher = {WINE_RUN};
    options.program = SERIALTEST_WINDOWS_EXE;
    options.programName = "serialtest.exe";
    options.answerLines = std::move(answers);
    options.timeoutMs = 20000;
    return options;
}

// The simulator on a device that is its own controlling terminal: otherwise Wine's server, which opens
// the device when the program does, takes it as its terminal and gets the hang-up when it goes.
std::vector<std::string> simulatorArgs(std::vector<std::string> args)
{
    args.push_back("--own-session");
    return args;
}

// The path as the Windows program sees a Linux path: Wine's drive Z: is the root.
std::string windowsPath(const std::string& path)
{
    std::string shown = "Z:" + path;
    for (char& c : shown)
        if (c == '/')
            c = '\\';
    return shown;
}

double rateIn(const RunReport& report)
{
    for (const std::string& m : report.messages)
        if (m.rfind("\tpacketPerSec: ", 0) == 0)
            return std::stod(m.substr(15));
    return -1;
}
} // namespace

TEST(WindowsRun, PacedRunCountsEveryAnswerWithTheBytesOfTheLinuxProgram)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({"--baud", "19200"}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    const Dialogue params = {com.portName(), "30", "D", "64", "0", "200"};
    const ProgramRun run = runProgram(underWine(params));
    expectCleanEnd(run, true, boundSeconds);
    const RunReport report = readRunReport(run);
    expectRunMessages(report, params, false);
    expectCountersAddUp(report, 30, 64);
    EXPECT_EQ(report.received, 30);
    EXPECT_EQ(report.dropped, 0);
    EXPECT_EQ(report.readBytes, 30 * 64);
    ASSERT_EQ(report.firstBytes.size(), 30u) << run.out;
    for (unsigned i = 0; i < 30; ++i)
    {
        EXPECT_EQ(report.firstBytes[i], i);
        EXPECT_EQ(report.eighthBytes[i], 8u);
    }
    // 1 + 64 bytes of 10 bits each at 19200 baud: at most 29.5 answers per second, as on Linux.
    const double rate = rateIn(report);
    EXPECT_LE(rate, 29.6);
    EXPECT_GT(rate, 5.0);
    EXPECT_EQ(requestsSeenBy(sim), 30);
    // Binary streams and log file: the progress line ends in "\r" alone, lines in "\n" alone, as on Linux.
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    EXPECT_EQ(run.out.find("\r\r"), std::string::npos);
    EXPECT_EQ(run.log.find('\r'), std::string::npos);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::printf("paced run under Wine: %.2f s, %.1f answers/s\n", run.seconds, rate);
}

// Faults of the device, as the Linux program meets them in FaultRunTest: the run ends in bounded time with
// its reports and counters that add up.
struct WindowsFault : NamedCase
{
    std::vector<std::string> simArgs;
    Dialogue dialogue; // without the port
    bool hangsUp;
    long long droppedMin;
    long long droppedMax;
    long long received;
    std::vector<unsigned> secl; // bytes 0 of the progress lines, where the fault fixes them
};

using WindowsFaultRun = ::testing::TestWithParam<WindowsFault>;

TEST_P(WindowsFaultRun, EndsInTimeWithItsReports)
{
    SKIP_WITHOUT_WINE();
    const WindowsFault& c = GetParam();
    Simulator sim(simulatorArgs(c.simArgs));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    Dialogue params = c.dialogue;
    params.insert(params.begin(), com.portName());
    const ProgramRun run = runProgram(underWine(params));
    expectCleanEnd(run, true, boundSeconds);
    const RunReport report = readRunReport(run);
    const std::size_t errors = expectRunMessages(report, params, c.hangsUp);
    long long sent = std::stoll(params[1]);
    if (c.hangsUp)
    {
        // The device went away: the port says so (not "no data" for ever), and the run ends after one
        // budget of errors with "... run ended after N of M requests".
        EXPECT_GE(errors, 1u);
        const std::string ended = onlyErrorsPrefix;
        bool found = false;
        for (const std::string& m : report.messages)
            if (m.rfind(ended, 0) == 0)
            {
                found = true;
                sent = std::stoll(m.substr(ended.size()));
            }
        EXPECT_TRUE(found) << run.log.substr(0, 3000);
        EXPECT_LT(sent, std::stoll(params[1]));
        EXPECT_TRUE(sim.waitForExit(2000));
    }
    else
        EXPECT_EQ(requestsSeenBy(sim), sent);
    expectCountersAddUp(report, sent, std::stoll(params[3]));
    EXPECT_EQ(report.received, c.received);
    EXPECT_GE(report.dropped, c.droppedMin);
    EXPECT_LE(report.dropped, c.droppedMax);
    if (!c.secl.empty())
    {
        EXPECT_EQ(report.firstBytes, c.secl);
    }
    std::printf("%s under Wine: %.2f s, %lld sent, %lld received, %zu errors\n", c.name, run.seconds, sent,
                report.received, errors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WindowsFaultRun,
    ::testing::Values(
        // Every third answer never comes: counted as dropped, the buffer keeps the answer before.
        WindowsFault{"DroppedAnswers",
                     {"--drop", "3"},
                     {"9", "D", "64", "0", "20"},
                     false,
                     3,
                     3,
                     6,
                     {0, 1, 1, 3, 4, 4, 6, 7, 7}},
        // Unplugged after five answers: the run ends within two answers' budgets. Reads on the vanished
        // device find "nothing" until the port asks the driver, so the first of them may be empty reads.
        WindowsFault{
            "DeviceVanishesMidRun", {"--hangup", "5"}, {"20", "D", "64", "0", "50"}, true, 1, 2, 5, {}}),
    CaseName());

namespace
{
// COM9 with no device behind it. Its link in the prefix points nowhere, so that Wine does not fall back
// to its default device for the name (a serial port of this machine).
struct MissingComPort
{
    MissingComPort()
    {
        link = dosDevices() + "com9";
        made = ::symlink("/nonexistent/serialtest-no-port", link.c_str()) == 0;
    }
    ~MissingComPort()
    {
        if (made)
            ::unlink(link.c_str());
    }
    std::string link;
    bool made = false;
};

std::string logNameAt(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "serialtest-%Y.%m.%d-%H.%M.%S.txt", &local);
    return name;
}
} // namespace

TEST(WindowsRun, ComPortThatDoesNotExistIsNamedAndTheProgramEndsCleanly)
{
    SKIP_WITHOUT_WINE();
    const MissingComPort missing;
    struct stat st;
    ASSERT_EQ(::lstat(missing.link.c_str(), &st), 0);
    const ProgramRun run = runProgram(underWine({"COM9", "5", "D", "64", "0", "64"}));
    expectCleanEnd(run, true, boundSeconds);
    const std::vector<std::string> messages = readRunReport(run).messages;
    ASSERT_EQ(messages.size(), 3u) << run.log;
    EXPECT_EQ(messages[0], cannotOpenPrefix + "COM9");
    EXPECT_EQ(messages[1].rfind("Reason: ", 0), 0u) << messages[1];
    EXPECT_EQ(messages[2], finishedMessage);
    EXPECT_EQ(run.out, allPrompts);
}

TEST(WindowsRun, LogFileLiesBesideTheExecutableInAFolderOfAnyName)
{
    SKIP_WITHOUT_WINE();
    const MissingComPort missing;
    ProgramRunOptions options = underWine({"COM9", "", "", "", "", ""});
    // Not in the ANSI code page, with a space: the log is found only through the wide API.
    options.folderName = "Prüfstand Ωμέγα";
    const std::time_t before = std::time(nullptr);
    const ProgramRun run = runProgram(options);
    const std::time_t after = std::time(nullptr);
    expectCleanEnd(run, true, boundSeconds);
    ASSERT_EQ(run.logFiles.size(), 1u);
    bool named = false;
    for (std::time_t t = before; t <= after; ++t)
        named = named || run.logFiles[0] == logNameAt(t);
    EXPECT_TRUE(named) << run.logFiles[0];
    EXPECT_NE(run.log.find("Logger::initLog() Finished! - " +
                           windowsPath(run.programDir + "/" + run.logFiles[0]) + "\n"),
              std::string::npos)
        << run.log;
}

// The Windows serial layer's own tests (tests/serial/WinePortTest.cpp, a Windows test program) on a COM
// port of this session, with the simulator paced at 19200 baud behind it.
TEST(WindowsRun, SerialPortTestsPassOnAComPort)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({"--baud", "19200"}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    const ComPort missing("/nonexistent/serialtest-no-port");
    ASSERT_FALSE(com.portName().empty());
    ASSERT_FALSE(missing.portName().empty());
    TempDir output;
    const std::string outPath = output.path() + "/out.txt";
    ::setenv("SERIALTEST_TEST_PORT", com.portName().c_str(), 1);
    ::setenv("SERIALTEST_MISSING_PORT", missing.portName().c_str(), 1);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    Subprocess::Setup setup;
    setup.out = out;
    setup.err = out;
    Subprocess tests;
    std::string error;
    ASSERT_TRUE(tests.start(WINE_RUN, {WINE_RUN, SERIALTEST_WINDOWS_SERIAL_TESTS}, setup, error)) << error;
    ::close(out);
    const bool ended = tests.waitUntil(Subprocess::Clock::now() + std::chrono::seconds(60));
    ::unsetenv("SERIALTEST_TEST_PORT");
    ::unsetenv("SERIALTEST_MISSING_PORT");
    const std::string text = readFile(outPath);
    ASSERT_TRUE(ended) << text;
    EXPECT_EQ(tests.exitCode(), 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 5 tests."), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
    std::printf("%s", text.c_str());
}

TEST(WindowsRun, ScriptedRunWritesItsChartAndJsonResult)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    TempDir output;
    const std::string chart = output.path() + "/chart.svg";
    // An existing chart is replaced whole.
    std::FILE* old = std::fopen(chart.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("old chart", old);
    std::fclose(old);
    ProgramRunOptions options = underWine({});
    options.arguments = {"--port", com.portName(), "--count", "5", "--svg", chart, "--json", "-"};
    options.closeInputAfterAnswers = true;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << run.out;
    EXPECT_EQ(result["end"], "completed");
    EXPECT_EQ(result["result"]["receivedPacketCount"], 5);
    EXPECT_EQ(result["parameters"]["port"], com.portName());
    // Windows counts the driver's error flags on every port: a clean line gives zeros, never null.
    EXPECT_EQ(
        result["lineErrors"],
        nlohmann::json::parse(R"({"frame": 0, "overrun": 0, "parity": 0, "break": 0, "bufferOverrun": 0})"));
    const std::string svg = readFile(chart);
    EXPECT_NE(svg.find("<svg"), std::string::npos) << svg.substr(0, 200);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("<g id=\"answer-times\">"), std::string::npos)
        << "the timed run's answer times are drawn";
    // Nothing left beside it: the temporary file became the chart.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(output.path()))
    {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}
