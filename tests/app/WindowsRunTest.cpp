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

#include <algorithm>
#include <cctype>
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
    // Every test of the program ran and passed: none failed, none was skipped for want of the port.
    EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
    EXPECT_EQ(text.find("FAILED"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
    std::printf("%s", text.c_str());
}

// --reopen on a COM port whose device goes away for 2 s and comes back: the session's comN leads to the
// simulator's link, which leads to whichever pseudo-terminal is there now, as a COM name leads to an
// adapter that re-enumerated. Wine reports the vanished device with the codes a removed port gives, fails
// the opens while it is away, and opens the new device by the same name.
TEST(WindowsRun, ReopenRidesOutAComPortThatGoesAwayAndComesBack)
{
    SKIP_WITHOUT_WINE();
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    Simulator sim(simulatorArgs({"--vanish", "5:2", "--link", link}));
    ASSERT_EQ(sim.device(), link);
    const ComPort com(link);
    ASSERT_FALSE(com.portName().empty());
    ProgramRunOptions options = underWine({});
    options.arguments = {"--port", com.portName(), "--count", "20", "--reopen", "--json", "-"};
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 30000;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << run.out;
    EXPECT_EQ(result["end"], "completed");
    EXPECT_EQ(result["requestsSent"], 20);
    EXPECT_EQ(result["result"]["receivedPacketCount"], 20);
    EXPECT_EQ(result["result"]["droppedPacketCount"], 0);
    ASSERT_EQ(result["outages"].size(), 1u) << result["outages"].dump() << run.err.substr(0, 3000);
    EXPECT_TRUE(result["outages"][0]["back"].get<bool>());
    EXPECT_GE(result["outages"][0]["seconds"].get<double>(), 1.9);
    EXPECT_LT(result["outages"][0]["seconds"].get<double>(), 5.0);
    EXPECT_NE(run.log.find("Serial port back after "), std::string::npos) << run.log.substr(0, 3000);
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
    // The caption's start time comes from the log's name on a Windows path.
    EXPECT_EQ(svg.find("started  "), std::string::npos) << svg.substr(0, 2000);
    EXPECT_NE(svg.find("started 20"), std::string::npos) << svg.substr(0, 2000);
    // Nothing left beside it: the temporary file became the chart.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(output.path()))
    {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// The device stalls after byte 32 of every tenth answer, past the budget: the Windows program keeps in
// step as the Linux one does (the wait for silence and the look at the driver's queue are its own), so
// the device never gets a request while still answering and every answer read is its own. The sleeping
// reader: under Wine an empty read of the prompt reader (a read with a 1 ms time-out) lasts from 1 to
// about 2 ms, too loose a budget for a stall that must outlast one budget and not two.
TEST(WindowsRun, AScriptedRunKeepsInStepWithAStallingDevice)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({"--baud", "19200", "--split", "32:150/10"}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    TempDir output;
    const std::string json = output.path() + "/result.json";
    ProgramRunOptions options = underWine({});
    // -v: the progress line of every request, whose first byte the check reads.
    options.arguments = {"--port",   com.portName(), "--count", "29", "--budget", "100",
                         "--reader", "sleep",        "--json",  json, "-v"};
    options.closeInputAfterAnswers = true;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string stats = sim.stop();
    EXPECT_NE(stats.find(", 0 requests while answering"), std::string::npos) << stats;
    const nlohmann::json result = nlohmann::json::parse(readFile(json), nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << readFile(json);
    std::printf("%s\n", result["result"].dump().c_str());
    const RunReport report = readRunReport(run);
    ASSERT_EQ(report.firstBytes.size(), 29u) << run.out.substr(0, 500);
    for (std::size_t i = 0; i < 29; ++i)
        EXPECT_EQ(report.firstBytes[i], i) << "request " << i;
    EXPECT_EQ(result["parameters"]["resync"], true);
    // Two answers stall; on a busy machine the empty reads last longer, so a stall may end within the
    // budget and that answer is received whole. Each one dropped is one late answer and one request out
    // of step, and every request is counted once.
    const long long dropped = result["result"]["droppedPacketCount"].get<long long>();
    EXPECT_LE(dropped, 2);
    EXPECT_EQ(result["result"]["receivedPacketCount"].get<long long>() + dropped, 29);
    EXPECT_EQ(result["result"]["outOfStep"], dropped);
    EXPECT_EQ(result["result"]["lateAnswers"], dropped);
    EXPECT_EQ(result["result"]["readByteSum"].get<long long>() +
                  result["result"]["discardedBytes"].get<long long>(),
              29 * 64);
    const std::vector<long long> table = result["emptyReadTable"].get<std::vector<long long>>();
    ASSERT_EQ(table.size(), 64u);
    EXPECT_EQ(std::max_element(table.begin(), table.end()) - table.begin(), 32);
}

namespace
{
// Registry entries of the Wine session as Windows and the adapters' drivers write them: sections of a
// .reg file imported by Wine's regedit (output in a file: Wine's services would hold a pipe open). What
// was added is removed again when this goes.
class SessionRegistry
{
public:
    ~SessionRegistry()
    {
        if (!undo.empty())
            import(undo);
    }
    SessionRegistry() = default;
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // sections: what to write; removal: the sections that remove it.
    bool add(const std::string& sections, const std::string& removal)
    {
        undo = removal + undo;
        return import(sections);
    }

    static bool import(const std::string& sections)
    {
        TempDir dir;
        const std::string file = dir.path() + "/entries.reg";
        std::FILE* reg = std::fopen(file.c_str(), "w");
        if (reg == nullptr)
            return false;
        std::fprintf(reg, "REGEDIT4\r\n\r\n%s", sections.c_str());
        std::fclose(reg);
        const int out =
            ::open((dir.path() + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        Subprocess::Setup setup;
        setup.out = out;
        setup.err = out;
        Subprocess regedit;
        std::string error;
        const bool started =
            regedit.start(WINE_RUN, {WINE_RUN, "regedit", "/S", windowsPath(file)}, setup, error);
        ::close(out);
        return started && regedit.waitUntil(Subprocess::Clock::now() + std::chrono::seconds(60)) &&
               regedit.exitCode() == 0;
    }

private:
    std::string undo;
};

// A text as a .reg file quotes it.
std::string regText(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '\\' || c == '"')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// REG_MULTI_SZ of ASCII strings, as a .reg file writes it: UTF-16 bytes, each string and the list ended by
// a NUL.
std::string regMultiText(const std::vector<std::string>& texts)
{
    std::string hex = "hex(7):";
    char byte[8];
    for (const std::string& text : texts)
        for (char c : text + std::string(1, '\0'))
        {
            std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
            hex += byte;
        }
    return hex + "00,00";
}

const std::string enumRoot = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
const std::string serialCommSection = "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\r\n";

// The COM port's number, which makes the names of its device unique in the session.
std::string numberOf(const std::string& com)
{
    return com.substr(3);
}

// An adapter on com, as its driver left it: SERIALCOMM's value, the device's key with its values, its
// Device Parameters (the PortName, and the LatencyTimer where latencyMs >= 0) and the Control key of a
// device that is present. Adds the sections that remove it all to removal: SERIALCOMM's value and
// ownedKey, the key of the tree that is this port's alone (FTDI's device id holds the serial number; a
// CP210x's id is shared with another test's CP210x, its instance is not).
std::string adapterEntries(const std::string& com, const std::string& deviceObject,
                           const std::string& deviceKey, const std::string& ownedKey,
                           const std::string& hardwareId, const std::string& service, const std::string& mfg,
                           const std::string& friendlyName, int latencyMs, std::string& removal)
{
    const std::string key = enumRoot + deviceKey;
    std::string reg = serialCommSection + regText(deviceObject) + "=" + regText(com) + "\r\n\r\n";
    reg += "[" + key + "]\r\n";
    reg += "\"ClassGUID\"=\"{4d36e978-e325-11ce-bfc1-08002be10318}\"\r\n\"Class\"=\"Ports\"\r\n";
    reg += "\"HardwareID\"=" + regMultiText({hardwareId}) + "\r\n";
    reg += "\"Service\"=" + regText(service) + "\r\n\"Mfg\"=" + regText(mfg) + "\r\n";
    reg += "\"DeviceDesc\"=\"USB Serial Port\"\r\n\"FriendlyName\"=" + regText(friendlyName) + "\r\n\r\n";
    reg += "[" + key + "\\Device Parameters]\r\n\"PortName\"=" + regText(com) + "\r\n";
    if (latencyMs >= 0)
    {
        char dword[32];
        std::snprintf(dword, sizeof dword, "dword:%08x", static_cast<unsigned>(latencyMs));
        reg += std::string("\"LatencyTimer\"=") + dword + "\r\n";
    }
    reg += "\r\n[" + key + "\\Control]\r\n\"ActiveService\"=" + regText(service) + "\r\n\r\n";
    removal +=
        "[-" + enumRoot + ownedKey + "]\r\n\r\n" + serialCommSection + regText(deviceObject) + "=-\r\n\r\n";
    return reg;
}

enum class Adapter
{
    None,           // the COM port has no registry entries at all
    Ftdi,           // FTDI's driver, FTDIBUS\VID_0403+PID_6001+<serial>\0000, with a LatencyTimer
    Cp210x,         // Silicon Labs' driver, USB\VID_10C4&PID_EA60\<serial>
    SerialCommOnly, // a driver's SERIALCOMM value, no device in the tree
};

// The entries of the adapter on com; false when they could not be written.
bool addAdapter(SessionRegistry& registry, Adapter adapter, const std::string& com, int latencyMs = 16)
{
    const std::string n = numberOf(com);
    std::string removal;
    std::string entries;
    switch (adapter)
    {
    case Adapter::None:
        return true;
    case Adapter::Ftdi:
        entries = adapterEntries(
            com, "\\Device\\VCP" + n, "FTDIBUS\\VID_0403+PID_6001+A50285" + n + "A\\0000",
            "FTDIBUS\\VID_0403+PID_6001+A50285" + n + "A", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTSER2K",
            "FTDI", "USB Serial Port (" + com + ")", latencyMs, removal);
        break;
    case Adapter::Cp210x:
        entries = adapterEntries(com, "\\Device\\Silabser" + n, "USB\\VID_10C4&PID_EA60\\01A7B3" + n,
                                 "USB\\VID_10C4&PID_EA60\\01A7B3" + n, "USB\\VID_10C4&PID_EA60&REV_0100",
                                 "silabser", "Silicon Labs",
                                 "Silicon Labs CP210x USB to UART Bridge (" + com + ")", -1, removal);
        break;
    case Adapter::SerialCommOnly:
        entries = serialCommSection + regText("\\Device\\Serial" + n) + "=" + regText(com) + "\r\n\r\n";
        removal = serialCommSection + regText("\\Device\\Serial" + n) + "=-\r\n\r\n";
        break;
    }
    return registry.add(entries, removal);
}

// The warning of a run on the FTDI adapter of addAdapter, as the log shows it.
std::string ftdiWarning(const std::string& com, int latencyMs)
{
    const std::string ms = std::to_string(latencyMs);
    return "Warning: " + com + " is a USB adapter (FTDI USB Serial Port (" + com +
           "), driver FTSER2K) with a latency timer of " + ms + " ms: it holds received bytes up to " + ms +
           " ms before passing them on, so every answer arrives late and fewer answers per second get "
           "through. "
           "Set it to 1 ms: Device Manager, Ports (COM & LPT), USB Serial Port (" +
           com +
           "), Properties, Port Settings, Advanced, Latency Timer (msec): 1; then unplug the adapter and "
           "plug it in again";
}

// The line of com in the port table; empty when it has none.
std::string tableLine(const std::string& table, const std::string& com)
{
    std::size_t at = 0;
    while (at < table.size())
    {
        const std::size_t end = table.find('\n', at);
        const std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(com + " ", 0) == 0)
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::string();
}

// The words of a table line, for checks that do not depend on the other ports' column widths.
std::vector<std::string> columnsOf(const std::string& line)
{
    std::vector<std::string> columns;
    std::size_t at = 0;
    while (at < line.size())
    {
        const std::size_t gap = line.find("  ", at);
        columns.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
        if (gap == std::string::npos)
            break;
        at = line.find_first_not_of(' ', gap);
    }
    return columns;
}
} // namespace

// --list on the COM ports of an FTDI adapter, a CP210x, and a driver's port with no device in the tree;
// --list --json - with the same fields as on Linux.
TEST(WindowsRunAdapters, ListNamesTheAdapterBehindEachComPort)
{
    SKIP_WITHOUT_WINE();
    const ComPort ftdi("/nonexistent/serialtest-ftdi");
    const ComPort cp210x("/nonexistent/serialtest-cp210x");
    const ComPort bare("/nonexistent/serialtest-bare");
    ASSERT_FALSE(bare.portName().empty());
    SessionRegistry registry;
    ASSERT_TRUE(addAdapter(registry, Adapter::Ftdi, ftdi.portName(), 16));
    ASSERT_TRUE(addAdapter(registry, Adapter::Cp210x, cp210x.portName()));
    ASSERT_TRUE(addAdapter(registry, Adapter::SerialCommOnly, bare.portName()));

    ProgramRunOptions options = underWine({});
    options.arguments = {"--list"};
    options.closeInputAfterAnswers = true;
    const ProgramRun table = runProgram(options);
    ASSERT_TRUE(table.finished) << table.err;
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.rfind("DEVICE  BY-ID  ", 0), 0u) << table.out;
    const std::string f = numberOf(ftdi.portName());
    const std::string c = numberOf(cp210x.portName());
    EXPECT_EQ(
        columnsOf(tableLine(table.out, ftdi.portName())),
        (std::vector<std::string>{ftdi.portName(), "FTDIBUS\\VID_0403+PID_6001+A50285" + f + "A\\0000",
                                  "FTSER2K", "0403:6001", "FTDI", "USB Serial Port (" + ftdi.portName() + ")",
                                  "A50285" + f + "A", "16 ms"}))
        << table.out;
    EXPECT_EQ(columnsOf(tableLine(table.out, cp210x.portName())),
              (std::vector<std::string>{cp210x.portName(), "USB\\VID_10C4&PID_EA60\\01A7B3" + c, "silabser",
                                        "10c4:ea60", "Silicon Labs",
                                        "Silicon Labs CP210x USB to UART Bridge (" + cp210x.portName() + ")",
                                        "01A7B3" + c, "-"}))
        << table.out;
    EXPECT_EQ(columnsOf(tableLine(table.out, bare.portName())),
              (std::vector<std::string>{bare.portName(), "-", "\\Device\\Serial" + numberOf(bare.portName()),
                                        "-", "-", "-", "-", "-"}))
        << table.out;
    std::printf("serialtest.exe --list under Wine:\n%s", table.out.c_str());

    options.arguments = {"--list", "--json", "-"};
    const ProgramRun json = runProgram(options);
    ASSERT_TRUE(json.finished) << json.err;
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(list.is_array()) << json.out;
    bool found = false;
    for (const nlohmann::json& port : list)
    {
        // Every port with the fields of the Linux program, no more.
        EXPECT_EQ(port.size(), 10u) << port.dump();
        if (port["device"] != ftdi.portName())
            continue;
        found = true;
        EXPECT_EQ(port["driver"], "FTSER2K");
        EXPECT_EQ(port["vendorId"], "0403");
        EXPECT_EQ(port["productId"], "6001");
        EXPECT_EQ(port["manufacturer"], "FTDI");
        EXPECT_EQ(port["product"], "USB Serial Port (" + ftdi.portName() + ")");
        EXPECT_EQ(port["serialNumber"], "A50285" + f + "A");
        EXPECT_EQ(port["latencyTimerMs"], 16);
        EXPECT_EQ(port["latencyTimerPath"],
                  "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285" + f +
                      "A\\0000\\Device Parameters\\LatencyTimer");
        // The device instance path: the adapter's name whatever its COM number.
        EXPECT_EQ(port["byId"], "FTDIBUS\\VID_0403+PID_6001+A50285" + f + "A\\0000");
    }
    EXPECT_TRUE(found) << json.out;
}

// Runs against the simulator on the COM port of each adapter: the warning right after "Open serial port"
// exactly for FTDI's adapter with its timer above 1 ms, in the dialogue and in a scripted run, whose JSON
// names the adapter.
struct AdapterRun : NamedCase
{
    Adapter adapter;
    int latencyMs;
    bool scripted;
    bool warned;
};

using WindowsRunAdapter = ::testing::TestWithParam<AdapterRun>;

TEST_P(WindowsRunAdapter, WarnsOfTheLatencyTimerOnlyWhereItSlowsTheAnswers)
{
    SKIP_WITHOUT_WINE();
    const AdapterRun& c = GetParam();
    Simulator sim(simulatorArgs({"--baud", "19200"}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    SessionRegistry registry;
    ASSERT_TRUE(addAdapter(registry, c.adapter, com.portName(), c.latencyMs));

    const Dialogue params = {com.portName(), "5", "D", "64", "0", "200"};
    ProgramRunOptions options = underWine(c.scripted ? Dialogue() : params);
    if (c.scripted)
    {
        options.arguments = {"--port", com.portName(), "--count", "5", "--json", "-"};
        options.closeInputAfterAnswers = true;
    }
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    RunReport report = readRunReport(run);
    ASSERT_GE(report.messages.size(), 2u) << run.log;
    EXPECT_EQ(report.messages[0], openedPrefix + com.portName());
    if (c.warned)
    {
        EXPECT_EQ(report.messages[1], ftdiWarning(com.portName(), c.latencyMs));
        report.messages.erase(report.messages.begin() + 1);
    }
    // Said once, or not at all.
    const std::size_t said = run.log.find("latency timer");
    EXPECT_EQ(said != std::string::npos, c.warned) << run.log;
    if (said != std::string::npos)
    {
        EXPECT_EQ(run.log.find("latency timer", said + 1), std::string::npos) << run.log;
    }
    if (!c.scripted)
    {
        // Beside the warning, the log of the classic run.
        expectCleanEnd(run, true, boundSeconds);
        expectRunMessages(report, params, false);
        EXPECT_EQ(report.received, 5);
    }
    else
    {
        const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << run.out;
        EXPECT_EQ(result["result"]["receivedPacketCount"], 5);
        const nlohmann::json& adapter = result["adapter"];
        switch (c.adapter)
        {
        case Adapter::None:
            EXPECT_TRUE(adapter.is_null()) << adapter.dump();
            break;
        case Adapter::Ftdi:
            EXPECT_EQ(adapter["device"], com.portName());
            EXPECT_EQ(adapter["driver"], "FTSER2K");
            EXPECT_EQ(adapter["vendorId"], "0403");
            EXPECT_EQ(adapter["latencyTimerMs"], c.latencyMs);
            break;
        case Adapter::Cp210x:
            EXPECT_EQ(adapter["device"], com.portName());
            EXPECT_EQ(adapter["driver"], "silabser");
            EXPECT_EQ(adapter["vendorId"], "10c4");
            EXPECT_EQ(adapter["productId"], "ea60");
            EXPECT_TRUE(adapter["latencyTimerMs"].is_null());
            break;
        case Adapter::SerialCommOnly:
            EXPECT_EQ(adapter["device"], com.portName());
            EXPECT_EQ(adapter["vendorId"], "");
            EXPECT_EQ(adapter["driver"], "\\Device\\Serial" + numberOf(com.portName()));
            break;
        }
    }
    if (c.warned && !c.scripted)
        std::printf("log of a warned run under Wine:\n%s", run.log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, WindowsRunAdapter,
    ::testing::Values(AdapterRun{{"FtdiAt16msDialogue"}, Adapter::Ftdi, 16, false, true},
                      AdapterRun{{"FtdiAt1msDialogue"}, Adapter::Ftdi, 1, false, false},
                      AdapterRun{{"FtdiAt16msScripted"}, Adapter::Ftdi, 16, true, true},
                      AdapterRun{{"FtdiAt1msScripted"}, Adapter::Ftdi, 1, true, false},
                      AdapterRun{{"Cp210xScripted"}, Adapter::Cp210x, -1, true, false},
                      AdapterRun{{"SerialCommOnlyScripted"}, Adapter::SerialCommOnly, -1, true, false},
                      AdapterRun{{"NoEntriesDialogue"}, Adapter::None, -1, false, false},
                      AdapterRun{{"NoEntriesScripted"}, Adapter::None, -1, true, false}),
    CaseName());

// The timer set to 1 ms (as Device Manager writes it) between two runs on the same port: the second run
// looks the adapter up afresh and says nothing.
TEST(WindowsRunAdapters, TimerSetToOneMillisecondEndsTheWarning)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({"--baud", "19200"}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    SessionRegistry registry;
    ASSERT_TRUE(addAdapter(registry, Adapter::Ftdi, com.portName(), 16));
    ProgramRunOptions options = underWine({});
    options.arguments = {"--port", com.portName(), "--count", "3"};
    options.closeInputAfterAnswers = true;
    const ProgramRun before = runProgram(options);
    ASSERT_TRUE(before.finished) << before.err;
    EXPECT_NE(before.log.find(ftdiWarning(com.portName(), 16)), std::string::npos) << before.log;

    const std::string n = numberOf(com.portName());
    ASSERT_TRUE(
        SessionRegistry::import("[" + enumRoot + "FTDIBUS\\VID_0403+PID_6001+A50285" + n +
                                "A\\0000\\Device Parameters]\r\n\"LatencyTimer\"=dword:00000001\r\n\r\n"));
    const ProgramRun after = runProgram(options);
    ASSERT_TRUE(after.finished) << after.err;
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.log.find("latency timer"), std::string::npos) << after.log;
    EXPECT_EQ(readRunReport(after).received, 3) << after.log;
}

// A COM port as Windows users type it: each spelling opens the one port, finds the adapter behind it
// (the latency warning and the JSON's adapter) and keeps the name as typed in the messages.
TEST(WindowsRunNames, EverySpellingOfAComPortIsThatPort)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    SessionRegistry registry;
    ASSERT_TRUE(addAdapter(registry, Adapter::Ftdi, com.portName(), 16));
    std::string lower = com.portName();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& spelling : {com.portName() + ":", lower, "\\\\.\\" + com.portName(), lower + ":"})
    {
        SCOPED_TRACE(spelling);
        ProgramRunOptions options = underWine({});
        options.arguments = {"-p", spelling, "-n", "3", "--json", "-"};
        options.closeInputAfterAnswers = true;
        const ProgramRun run = runProgram(options);
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << run.out;
        EXPECT_EQ(result["result"]["receivedPacketCount"], 3);
        EXPECT_EQ(result["adapter"]["device"], com.portName()) << result["adapter"].dump();
        const RunReport report = readRunReport(run);
        ASSERT_GE(report.messages.size(), 2u) << run.log;
        EXPECT_EQ(report.messages[0], openedPrefix + spelling);
        EXPECT_EQ(report.messages[1], ftdiWarning(com.portName(), 16));
    }
}

// What is no serial port: the reserved device names are refused before anything is opened; they and a
// COM port that is not there are answered with the COM ports present and Device Manager. (Never AUX here:
// Wine maps it to a serial port of this machine; its refusal is tested by name in DeviceNameTest.)
TEST(WindowsRunNames, NamesThatAreNoPortSayWhatIsThere)
{
    SKIP_WITHOUT_WINE();
    const ComPort present("/nonexistent/serialtest-present");
    ASSERT_FALSE(present.portName().empty());
    SessionRegistry registry;
    ASSERT_TRUE(addAdapter(registry, Adapter::Ftdi, present.portName(), 1));
    const struct
    {
        const char* port;
        const char* reason; // the start of the Reason line
        bool listsPorts;
    } cases[] = {
        {"CON", "Reason: not a serial port (", true},
        {"nul", "Reason: not a serial port (", true},
        {"PRN", "Reason: not a serial port (", true},
        {"LPT1:", "Reason: not a serial port (", true},
        {"COM99", "Reason: ", true},
        {"COM 5", "Reason: ", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.port);
        ProgramRunOptions options = underWine({});
        options.arguments = {"-p", c.port, "-n", "1"};
        options.closeInputAfterAnswers = true;
        const ProgramRun run = runProgram(options);
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const RunReport report = readRunReport(run);
        ASSERT_EQ(report.messages.size(), 2u) << run.log;
        EXPECT_EQ(report.messages[0], cannotOpenPrefix + c.port);
        EXPECT_EQ(report.messages[1].rfind(c.reason, 0), 0u) << report.messages[1];
        const bool lists = report.messages[1].find("; COM ports present: ") != std::string::npos &&
                           report.messages[1].find(present.portName()) != std::string::npos &&
                           report.messages[1].find("Device Manager, Ports (COM & LPT)") != std::string::npos;
        EXPECT_EQ(lists, c.listsPorts) << report.messages[1];
    }
}

// A serial port or a reserved device name is no output: refused as a usage error before any file or
// port is opened. /? is the help.
TEST(WindowsRunNames, DevicesAreNoOutputsAndSlashQuestionMarkIsTheHelp)
{
    SKIP_WITHOUT_WINE();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "COM9", "-j", "COM6"},
                                                 {"-p", "COM9", "-j", "con.json"},
                                                 {"-p", "COM9", "--svg=PRN"},
                                                 {"-p", "COM9", "-j", "COM\xC2\xB9"},
                                                 {"-p", "COM9", "-s", "lpt\xC2\xB3.svg"}})
    {
        SCOPED_TRACE(args.back());
        ProgramRunOptions options = underWine({});
        options.arguments = args;
        options.closeInputAfterAnswers = true;
        const ProgramRun run = runProgram(options);
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("not a file"), std::string::npos) << run.err;
        EXPECT_TRUE(run.logFiles.empty()) << "no log for a run that never starts";
        EXPECT_EQ(run.out, "");
    }
    ProgramRunOptions options = underWine({});
    options.arguments = {"/?"};
    options.closeInputAfterAnswers = true;
    const ProgramRun help = runProgram(options);
    ASSERT_TRUE(help.finished) << help.err;
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: serialtest", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--log-dir=DIR"), std::string::npos) << help.out;
    // The help names /? and the exit status of each way a Windows console stops a run.
    std::string joined;
    for (const char c : help.out)
        if (c != '\n' && c != ' ')
            joined += c;
        else if (!joined.empty() && joined.back() != ' ')
            joined += ' ';
    for (const char* said : {"show this help and exit (/? too)", "130 Ctrl-C", "149 Ctrl-Break",
                             "129 the console window closed"})
        EXPECT_NE(joined.find(said), std::string::npos) << said << "\n" << help.out;
}

// An explicit --log-dir that cannot take the log is refused before the port opens, as an output is: the
// devices, a file, and cmd's --log-dir "C:\My Logs\" -n 5, whose \" keeps the quote and the rest of the line
// in the name.
TEST(WindowsRunNames, ALogFolderThatCannotBeMadeIsRefusedBeforeThePortOpens)
{
    SKIP_WITHOUT_WINE();
    const MissingComPort missing;
    TempDir dir;
    const std::string file = dir.path() + "/file";
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    for (const std::string& folder :
         {std::string("NUL"), std::string("CON"), std::string("COM6"), std::string("COM\xC2\xB9"),
          windowsPath(file), windowsPath(dir.path()) + "\\My Logs\" -n 5"})
    {
        SCOPED_TRACE(folder);
        ProgramRunOptions options = underWine({});
        options.arguments = {"-p", "COM9", "-n", "1", "--log-dir", folder};
        options.closeInputAfterAnswers = true;
        const ProgramRun run = runProgram(options);
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err.rfind("serialtest: cannot make the log file in " + folder + ": ", 0), 0u)
            << run.err;
        EXPECT_EQ(run.err.find("Cannot open serial port"), std::string::npos) << "the port was tried";
        EXPECT_TRUE(run.logFiles.empty());
        EXPECT_EQ(run.out, "");
    }
}

// --log-dir . makes the log in the working folder, and the result lines and the JSON name it without a
// "\.\" in its path.
TEST(WindowsRunNames, TheLogInTheWorkingFolderIsNamedWithoutADotFolder)
{
    SKIP_WITHOUT_WINE();
    const MissingComPort missing;
    TempDir work;
    ProgramRunOptions options = underWine({});
    options.arguments = {"-p", "COM9", "-n", "1", "--log-dir", ".", "-j", "result.json"};
    options.closeInputAfterAnswers = true;
    options.workingDirectory = work.path();
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.err; // COM9 is not there
    std::string made;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        if (entry.path().filename().string().rfind("serialtest-", 0) == 0)
            made = entry.path().filename().string();
    ASSERT_FALSE(made.empty()) << "no log in the working folder";
    const std::string shown = windowsPath(work.path() + "/" + made);
    EXPECT_NE(run.out.find("log: " + shown + "\n"), std::string::npos) << run.out;
    const nlohmann::json doc = nlohmann::json::parse(readFile(work.path() + "/result.json"));
    EXPECT_EQ(doc["logFile"], shown);
}

// Answers saved with a byte-order mark (Notepad, PowerShell): UTF-8's is skipped, UTF-16 is refused with
// a message and status 2 after the first prompt, with its mark or without.
TEST(WindowsRunNames, AnswersWithAByteOrderMark)
{
    SKIP_WITHOUT_WINE();
    Simulator sim(simulatorArgs({}));
    ASSERT_FALSE(sim.device().empty());
    const ComPort com(sim.device());
    ASSERT_FALSE(com.portName().empty());
    const ProgramRun utf8 =
        runProgram(underWine({"\xEF\xBB\xBF" + com.portName(), "4", "D", "64", "0", "64"}));
    expectCleanEnd(utf8, true, boundSeconds);
    const RunReport report = readRunReport(utf8);
    ASSERT_FALSE(report.messages.empty()) << utf8.log;
    EXPECT_EQ(report.messages[0], openedPrefix + com.portName());
    EXPECT_EQ(report.received, 4);

    ProgramRunOptions options = underWine({std::string("\xFF\xFE"
                                                       "C\0O\0M\0"
                                                       "9\0\r\0",
                                                       12)});
    options.closeInputAfterAnswers = true;
    const ProgramRun utf16 = runProgram(options);
    ASSERT_TRUE(utf16.finished) << utf16.err;
    EXPECT_EQ(utf16.exitCode, 2) << utf16.err;
    EXPECT_NE(utf16.err.find("The answers are UTF-16 text"), std::string::npos) << utf16.err;
    EXPECT_EQ(utf16.out, "Com port [COM3]: \n");

    // Without the mark (a tool that writes UTF-16 bare): known by its NULs, refused the same way.
    options = underWine({std::string("C\0O\0M\0"
                                     "9\0\r\0",
                                     10)});
    options.closeInputAfterAnswers = true;
    const ProgramRun bare = runProgram(options);
    ASSERT_TRUE(bare.finished) << bare.err;
    EXPECT_EQ(bare.exitCode, 2) << bare.err;
    EXPECT_NE(bare.err.find("The answers are UTF-16 text"), std::string::npos) << bare.err;
    EXPECT_EQ(bare.out, "Com port [COM3]: \n");
}

// --log-dir takes a Windows path; the log is made there (the folder made as needed) and named by the
// run's first line.
TEST(WindowsRunNames, LogDirTakesAWindowsPath)
{
    SKIP_WITHOUT_WINE();
    const MissingComPort missing;
    TempDir logs;
    ProgramRunOptions options = underWine({});
    options.arguments = {"-p", "COM9", "-n", "1", "--log-dir", windowsPath(logs.path() + "/a/b")};
    options.closeInputAfterAnswers = true;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_TRUE(run.logFiles.empty()) << "nothing beside the program";
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path() + "/a/b"))
        made.push_back(entry.path().filename().string());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(run.err.find("Logger::initLog() Finished! - " + windowsPath(logs.path() + "/a/b/" + made[0])),
              std::string::npos)
        << run.err;
}

// Three COM ports in one run: each unit a run of the Windows program of its own (started with
// CreateProcess), each with its own counts and log, and one JSON result of all three.
TEST(WindowsRunUnits, ThreeComPortsInOneRun)
{
    SKIP_WITHOUT_WINE();
    Simulator clean(simulatorArgs({}));
    Simulator dropping(simulatorArgs({"--drop", "10"}));
    Simulator other(simulatorArgs({"--baud", "115200"}));
    for (const Simulator* sim : {&clean, &dropping, &other})
        ASSERT_FALSE(sim->device().empty());
    const ComPort first(clean.device());
    const ComPort second(dropping.device());
    const ComPort third(other.device());
    for (const ComPort* com : {&first, &second, &third})
        ASSERT_FALSE(com->portName().empty());
    TempDir output;
    const std::string json = output.path() + "/units.json";
    ProgramRunOptions options = underWine({});
    options.arguments = {"-p",      first.portName(),
                         "-p",      second.portName(),
                         "-p",      third.portName(),
                         "--label", second.portName() + "=SN-2",
                         "-n",      "30",
                         "-b",      "300",
                         "-j",      json};
    options.closeInputAfterAnswers = true;
    options.timeoutMs = 60000;
    const ProgramRun run = runProgram(options);
    ASSERT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json doc = nlohmann::json::parse(readFile(json), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << readFile(json) << run.err;
    ASSERT_EQ(doc["units"].size(), 3u);
    const std::string ports[] = {first.portName(), second.portName(), third.portName()};
    const long long dropped[] = {0, 3, 0};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const nlohmann::json& unit = doc["units"][i];
        EXPECT_EQ(unit["parameters"]["port"], ports[i]);
        EXPECT_EQ(unit["end"], "completed");
        EXPECT_EQ(unit["result"]["droppedPacketCount"], dropped[i]) << i;
        EXPECT_EQ(unit["result"]["receivedPacketCount"], 30 - dropped[i]) << i;
    }
    EXPECT_EQ(doc["units"][1]["label"], "SN-2");
    // A log each beside the program, named by the unit.
    ASSERT_EQ(run.logFiles.size(), 3u) << run.err;
    const std::string names[] = {first.portName(), "SN-2", third.portName()};
    for (const std::string& name : names)
        EXPECT_EQ(std::count_if(run.logFiles.begin(), run.logFiles.end(),
                                [&](const std::string& file)
                                { return file.find("-" + name + ".txt") != std::string::npos; }),
                  1)
            << name;
    EXPECT_NE(run.out.find("serialtest: 3 units in "), std::string::npos) << run.out;
}
