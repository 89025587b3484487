// The run on a scripted port: the interface is the unit here, so a class-level fake stands in for the
// serial port and gives exactly the read results a case needs (errors included, which a healthy
// pseudo-terminal never gives).
#include "app/run/ProgressLine.h"
#include "app/run/RunLog.h"
#include "app/run/SerialTestRun.h"
#include "services/Logger.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogText.h"
#include "tests/support/StrictCommunication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include "tests/support/PtyDevice.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace
{
// Reads follow the script: 1 gives the next answer byte, 0 nothing, -1 an error; after the script,
// every read gives `after`. The run may only open, empty, write and read.
class ScriptedPort : public StrictCommunication
{
public:
    std::vector<int> script;
    int after = 0;
    bool opens = true;
    int writes = 0;
    int reads = 0;
    unsigned char nextByte = 0;
    // How many bytes the untimed and the timed write take at most; the bytes the timed writes were given.
    int writeTakes = 1 << 30;
    int timedTakes = 1 << 30;
    int timedBytes = 0;

    bool open() override { return opens; }
    int write(const char*, int count) override
    {
        ++writes;
        return std::min(count, writeTakes);
    }
    int read(char* buffer, int) override
    {
        const int r = static_cast<std::size_t>(reads) < script.size() ? script[reads] : after;
        ++reads;
        if (r == 1)
            *buffer = static_cast<char>(nextByte++);
        return r;
    }
    int clearReadBuffer() override { return 0; }
    int writeTimed(const char*, int count) override
    {
        timedBytes += count;
        return std::min(count, timedTakes);
    }
};

struct Outcome
{
    bool ran = false;
    TestResult result;
    int writes = 0;
    int timedBytes = 0;
    std::string progress;
    std::vector<std::string> messages; // after the log's start-up line
};

// One run in a child process (the log set-up is once per process), with its log in a file.
#ifndef _WIN32
bool openRawPty(int& master, int& terminal)
{
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return false;
    termios tio;
    tcgetattr(terminal, &tio);
    cfmakeraw(&tio);
    return tcsetattr(terminal, TCSANOW, &tio) == 0;
}

// What waits on the master side (the terminal's side was closed after the last write).
std::string drain(int master)
{
    std::string text;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 200) > 0)
    {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}
#endif

// With onTerminal, the progress lines go to a terminal (a pseudo-terminal in raw mode) and what it
// received is the progress.
Outcome runScripted(const TestParams& params, ScriptedPort& port, bool onTerminal = false)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/log.txt";
    const std::string resultPath = tmp.path() + "/result.txt";
    const std::string progressPath = tmp.path() + "/progress.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
#ifdef _WIN32
            // No pseudo-terminal on Windows: the terminal case is POSIX only.
            std::FILE* out = std::fopen(progressPath.c_str(), "wb");
            (void)onTerminal;
#else
            int master = -1;
            int terminal = -1;
            if (onTerminal && openRawPty(master, terminal))
                std::fflush(nullptr);
            std::FILE* out = onTerminal ? fdopen(terminal, "w") : std::fopen(progressPath.c_str(), "w");
#endif
            RunSettings settings;
            RunLog runLog;
            ProgressLine progress(out);
            settings.listeners = {&progress, &runLog};
            const RunRecord record = runSerialTest(params, settings, &port);
            const bool ran = tookPlace(record.end);
            const TestResult& result = record.result;
            std::fclose(out);
#ifndef _WIN32
            if (onTerminal)
                std::ofstream(progressPath, std::ios::binary) << drain(master);
#endif
            std::ofstream(resultPath)
                << ran << ' ' << result.droppedPacketCount << ' ' << result.receivedPacketCount << ' '
                << result.emptyReadSum << ' ' << result.readByteSum << ' ' << port.writes << ' '
                << port.timedBytes << ' ' << std::hexfloat << result.packetPerSec << '\n';
            Logger::closeLog();
        });
    // Not 0: the run failed an expectation in the child (an operation the port does not offer), or crashed.
    EXPECT_EQ(child.exitCode, 0) << child.stderrText;
    Outcome outcome;
    std::ifstream in(resultPath);
    in >> outcome.ran >> outcome.result.droppedPacketCount >> outcome.result.receivedPacketCount >>
        outcome.result.emptyReadSum >> outcome.result.readByteSum >> outcome.writes >> outcome.timedBytes;
    std::string rate;
    in >> rate;
    outcome.result.packetPerSec = rate.empty() ? -1.0 : std::strtod(rate.c_str(), nullptr);
    outcome.progress = readFile(progressPath);
    outcome.messages = logMessages(readFile(logPath));
    if (!outcome.messages.empty())
        outcome.messages.erase(outcome.messages.begin());
    return outcome;
}

TestParams paramsOf(uint32_t samples, uint32_t length, uint32_t budget)
{
    TestParams p;
    p.port = "fake%s";
    p.realtimeCommand = "D";
    p.sampleCount = samples;
    p.realtimeLength = length;
    p.readByteTimeout = budget;
    return p;
}

std::vector<std::string> withRun(std::vector<std::string> middle, const std::string& table)
{
    std::vector<std::string> all = {"Open serial port: fake%s", "runSerialTest clear serial buff read: 0"};
    all.insert(all.end(), middle.begin(), middle.end());
    all.push_back("Empty read result:");
    all.push_back(table);
    return all;
}
} // namespace

// A port that fails costs at most one budget of errors with no byte in between, then the run ends: when
// it fails from the first read, and when it goes away in the middle of an answer after a byte and some
// empty reads (the errors of that answer and of the next add up to one budget).
TEST(SerialTestRunTest, PortThatFailsEndsTheRunAfterOneBudgetOfErrors)
{
    struct
    {
        const char* name;
        std::vector<int> script;
        uint32_t length, budget;
        int writes;
        uint32_t dropped, emptyReads, readBytes;
        std::vector<std::string> messages;
        std::string table;
    } cases[] = {
        {"from the first read",
         {},
         2,
         3,
         1,
         1,
         0,
         0,
         {"error", "error", "error", "Serial port reports only errors: run ended after 1 of 10 requests"},
         "0;0\n1;0"},
        {"mid-answer",
         {1, 0, 0, -1, -1},
         4,
         5,
         2,
         2,
         2,
         1,
         {"error", "error", "error", "error", "error",
          "Serial port reports only errors: run ended after 2 of 10 requests"},
         "0;0\n1;2\n2;0\n3;0"},
    };
    for (const auto& c : cases)
    {
        ScriptedPort port;
        port.script = c.script;
        port.after = -1;
        const Outcome o = runScripted(paramsOf(10, c.length, c.budget), port);
        EXPECT_TRUE(o.ran) << c.name;
        EXPECT_EQ(o.writes, c.writes) << c.name;
        EXPECT_EQ(o.result.droppedPacketCount, c.dropped) << c.name;
        EXPECT_EQ(o.result.receivedPacketCount, 0u) << c.name;
        EXPECT_EQ(o.result.emptyReadSum, c.emptyReads) << c.name;
        EXPECT_EQ(o.result.readByteSum, c.readBytes) << c.name;
        EXPECT_EQ(o.messages, withRun(c.messages, c.table)) << c.name;
    }
}

TEST(SerialTestRunTest, ErrorsBetweenBytesSpendTheBudgetButDoNotEndTheRun)
{
    struct
    {
        const char* name;
        std::vector<int> script;
        uint32_t budget;
        uint32_t received, dropped, emptyReads, readBytes;
        int errorLines;
    } cases[] = {
        // An error now and then: the answers still complete.
        {"occasional", {1, -1, 1, 1, -1, 1}, 5, 2, 0, 0, 4, 2},
        // An error and an empty read use up a budget of 2; the next answer completes.
        {"budget", {-1, 0, 1, 1}, 2, 1, 1, 1, 2, 1},
        // Without budget the single read decides; a byte completes nothing but is counted.
        {"noBudget", {1, 0}, 0, 0, 2, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        ScriptedPort port;
        port.script = c.script;
        const Outcome o = runScripted(paramsOf(2, 2, c.budget), port);
        EXPECT_TRUE(o.ran) << c.name;
        EXPECT_EQ(o.result.receivedPacketCount, c.received) << c.name;
        EXPECT_EQ(o.result.droppedPacketCount, c.dropped) << c.name;
        EXPECT_EQ(o.result.emptyReadSum, c.emptyReads) << c.name;
        EXPECT_EQ(o.result.readByteSum, c.readBytes) << c.name;
        EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), "error"), c.errorLines) << c.name;
        EXPECT_EQ(std::count_if(o.messages.begin(), o.messages.end(),
                                [](const std::string& m) { return m.rfind("Serial port reports", 0) == 0; }),
                  0)
            << c.name;
    }
}

TEST(SerialTestRunTest, EmptyReadsAreCountedWhereTheyHappened)
{
    ScriptedPort port;
    // Two empty reads before the first byte, one before the second, none before the third.
    port.script = {0, 0, 1, 0, 1, 1};
    const Outcome o = runScripted(paramsOf(1, 3, 10), port);
    EXPECT_TRUE(o.ran);
    EXPECT_EQ(o.result.receivedPacketCount, 1u);
    EXPECT_EQ(o.result.emptyReadSum, 3u);
    EXPECT_EQ(o.messages, withRun({}, "0;2\n1;1\n2;0"));
    // Bytes 0 and 8 of the buffer: the first answer byte, and 0 where no answer reached.
    EXPECT_EQ(o.progress, "PACKET:          0 | SECL:   0 | TPS:   0 | EMPTY READ AFTER WRITE: 2\r\n");
}

// The rate is measured on a monotonic clock in microseconds: answers that all came within a millisecond
// (a port that answers at once) still give a positive, finite rate; no answer gives 0.
TEST(SerialTestRunTest, TheRateIsPositiveWheneverAnswersCame)
{
    for (const uint32_t samples : {1u, 10u})
    {
        SCOPED_TRACE(samples);
        ScriptedPort port;
        port.after = 1;
        const Outcome o = runScripted(paramsOf(samples, 1, 10), port);
        ASSERT_TRUE(o.ran);
        EXPECT_EQ(o.result.receivedPacketCount, samples);
        EXPECT_GT(o.result.packetPerSec, 0.0);
        EXPECT_TRUE(std::isfinite(o.result.packetPerSec));
    }
    ScriptedPort silent;
    const Outcome none = runScripted(paramsOf(1, 1, 1), silent);
    EXPECT_EQ(none.result.receivedPacketCount, 0u);
    EXPECT_EQ(none.result.packetPerSec, 0.0);
}

// A request the port does not take at once is finished by a timed write; one that still does not go out
// whole is told once per run, with how much went out. A port that reports an error is not told about here
// (its reads report it).
TEST(SerialTestRunTest, RequestsGoOutWholeOrAreToldOnce)
{
    struct
    {
        const char* name;
        int writeTakes, timedTakes;
        int timedBytes;
        std::vector<std::string> told;
    } cases[] = {
        {"takes all at once", 1 << 30, 0, 0, {}},
        {"rest by the timed write", 2, 1 << 30, 3 * 4, {}},
        {"rest not taken", 2, 1, 3 * 4, {"RT command not sent whole: 3 of 6 bytes went out"}},
        {"nothing taken", 0, 0, 3 * 6, {"RT command not sent whole: 0 of 6 bytes went out"}},
        {"port error", -1, 0, 0, {}},
        {"timed write error", 2, -1, 3 * 4, {}},
    };
    for (const auto& c : cases)
    {
        ScriptedPort port;
        port.writeTakes = c.writeTakes;
        port.timedTakes = c.timedTakes;
        port.after = 1;
        TestParams params = paramsOf(3, 1, 5);
        params.realtimeCommand = "ABCDEF";
        const Outcome o = runScripted(params, port);
        EXPECT_EQ(o.writes, 3) << c.name;
        EXPECT_EQ(o.timedBytes, c.timedBytes) << c.name;
        EXPECT_EQ(o.result.receivedPacketCount, 3u) << c.name;
        EXPECT_EQ(o.messages, withRun(c.told, "0;0")) << c.name;
    }
}

// On a terminal each progress line clears what a longer line before it left; elsewhere the bytes are the
// plain lines.
TEST(SerialTestRunTest, ProgressLineOnATerminalClearsTheRestOfTheLine)
{
#ifdef _WIN32
    const bool cases[] = {false}; // no pseudo-terminal to be the terminal
#else
    const bool cases[] = {true, false};
#endif
    for (const bool onTerminal : cases)
    {
        ScriptedPort port;
        port.script = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
        const Outcome o = runScripted(paramsOf(2, 1, 20), port, onTerminal);
        const std::string clear = onTerminal ? "\x1b[K" : "";
        EXPECT_EQ(o.progress, "PACKET:          0 | SECL:   0 | TPS:   0 | EMPTY READ AFTER WRITE: 10" +
                                  clear +
                                  "\rPACKET:          1 | SECL:   1 | TPS:   0 | EMPTY READ AFTER WRITE: 1" +
                                  clear + "\r\n");
    }
}

TEST(SerialTestRunTest, PortThatDoesNotOpenIsNamedVerbatimAndNothingIsSent)
{
    ScriptedPort port;
    port.opens = false;
    const Outcome o = runScripted(paramsOf(5, 64, 64), port);
    EXPECT_FALSE(o.ran);
    EXPECT_EQ(o.writes, 0);
    EXPECT_EQ(o.messages, std::vector<std::string>{"Cannot open serial port: fake%s"});
    EXPECT_EQ(o.progress, "");
}

TEST(SerialTestRunTest, AnswerLengthBeyondTheLargestEndsTheRunBeforeAnyRequest)
{
    for (const uint32_t length : {maxRealtimeLength + 1, 4294967295u})
    {
        ScriptedPort port;
        const Outcome o = runScripted(paramsOf(5, length, 64), port);
        EXPECT_FALSE(o.ran);
        EXPECT_EQ(o.writes, 0);
        EXPECT_EQ(o.messages, (std::vector<std::string>{"Open serial port: fake%s",
                                                        "RT bytes too large: " + std::to_string(length) +
                                                            ", the largest accepted is 65536"}));
    }
}

// A stop request is looked at every read that brings no byte, and during the wait after a request: the
// answer in progress ends at once, counted as dropped with its bytes as read, whatever its budget, and no
// further request goes out.
TEST(SerialTestRunTest, AStopEndsTheAnswerInProgressAtItsNextEmptyRead)
{
    struct
    {
        const char* name;
        std::vector<int> script; // the read results; the stop comes with the last one
        uint32_t wait; // ms after the request; the stop comes with the write when the script is empty
        uint32_t emptyReads;
        uint32_t bytes;
    } cases[] = {
        {"after two bytes and five empty reads", {1, 1, 0, 0, 0, 0, 0}, 0, 5, 2},
        {"at an error", {1, -1}, 0, 0, 1},
        {"during a long wait after the request", {}, 60000, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const ChildResult child = runInChild(
            [&]
            {
                Logger::initLog(wxString::FromUTF8(tmp.path() + "/log.txt"));
                static volatile std::sig_atomic_t stop;
                stop = 0;
                struct StoppingPort : ScriptedPort
                {
                    std::size_t stopAt = 0;
                    int read(char* buffer, int count) override
                    {
                        const int r = ScriptedPort::read(buffer, count);
                        if (static_cast<std::size_t>(reads) == stopAt)
                            stop = 2;
                        return r;
                    }
                    int write(const char* buffer, int count) override
                    {
                        if (stopAt == 0)
                            stop = 2;
                        return ScriptedPort::write(buffer, count);
                    }
                } port;
                port.script = c.script;
                port.stopAt = c.script.size();
                TestParams params = paramsOf(3, 64, 30000);
                params.interWriteDelay = c.wait;
                RunSettings settings;
                RunLog runLog;
                settings.listeners = {&runLog};
                settings.stop = &stop;
                const auto start = std::chrono::steady_clock::now();
                const RunRecord record = runSerialTest(params, settings, &port);
                const TestResult& result = record.result;
                EXPECT_EQ(record.end, RunEnd::Interrupted);
                // Far from the 30 s budget and the 60 s wait, with room for a busy machine.
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
                EXPECT_EQ(record.requestsSent, 1u);
                EXPECT_EQ(port.writes, 1);
                EXPECT_EQ(result.droppedPacketCount, 1u);
                EXPECT_EQ(result.receivedPacketCount, 0u);
                EXPECT_EQ(result.emptyReadSum, c.emptyReads);
                EXPECT_EQ(result.readByteSum, c.bytes);
                Logger::closeLog();
            });
        EXPECT_EQ(child.exitCode, 0) << child.stderrText;
    }
}

// The prompt reader: after a read that found nothing it waits (through the run's waitForInput) instead
// of sleeping, and only a wait that ended in silence is an empty read. A wait that says a byte is there
// when the read then finds none is not believed twice in a row, and a wait that fails counts as an empty
// read: either way the budget still ends the answer.
// A read result that the serial layer does not define (below -1) used to match none of the loop's cases:
// nothing was counted and the answer was read again at full speed for ever. Each such answer now ends at
// once as an error; a budget of them ends the run as a port that reports only errors.
TEST(SerialTestRunTest, AReadResultThePortDoesNotDefineEndsTheAnswerInsteadOfSpinning)
{
    struct UndefinedReads : ScriptedPort
    {
        volatile std::sig_atomic_t stop = 0;
        int read(char* buffer, int count) override
        {
            // The bound of a loop that would never end by itself: a stop, which ends any answer.
            if (ScriptedPort::read(buffer, count), reads >= 100000)
                stop = 1;
            return -2;
        }
    };
    const LogCapture log;
    for (const uint32_t budget : {3u, 64u})
    {
        UndefinedReads port;
        TestParams params;
        params.port = "fake";
        params.sampleCount = 5;
        params.realtimeLength = 4;
        params.readByteTimeout = budget;
        params.realtimeCommand = "D";
        RunSettings settings;
        settings.stop = &port.stop;
        const RunRecord record = runSerialTest(params, settings, &port);
        EXPECT_NE(record.end, RunEnd::Interrupted) << "the answer loop spun until it was stopped";
        // One read per answer; with a budget of 3 the third such answer ends the run.
        const uint32_t answers = std::min<uint32_t>(budget, 5);
        EXPECT_EQ(record.end, budget <= 5 ? RunEnd::EndedOnErrors : RunEnd::Completed) << budget;
        EXPECT_EQ(port.reads, static_cast<int>(answers)) << budget;
        EXPECT_EQ(record.result.droppedPacketCount, answers) << budget;
        EXPECT_EQ(record.result.receivedPacketCount, 0u) << budget;
    }
}

TEST(SerialTestRunTest, ThePromptReaderCountsOnlyWaitsThatEndedInSilence)
{
    struct
    {
        const char* name;
        RunReader reader;
        std::vector<int> reads, waits; // waits: 1 a byte came, 0 silence, -1 failed; after them, silence
        uint32_t length, budget;
        uint32_t received, emptyReads;
        int readsMade, waitsMade;
        std::vector<uint32_t> table;
    } cases[] = {
        {"byte after a wait", RunReader::Prompt, {0, 1, 0, 1}, {1, 0}, 2, 5, 1, 1, 4, 2, {0, 1}},
        {"silence until the budget", RunReader::Prompt, {}, {}, 2, 3, 0, 3, 3, 3, {3, 0}},
        {"a wait that lies", RunReader::Prompt, {}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 2, 0, 2, 4, 2, {2}},
        {"a wait that fails", RunReader::Prompt, {0, 0, 1}, {-1, -1}, 1, 5, 1, 2, 3, 2, {2}},
        {"the sleeping reader never waits", RunReader::Sleep, {0, 0, 1}, {1, 1}, 1, 5, 1, 2, 3, 0, {2}},
    };
    for (const auto& c : cases)
    {
        ScriptedPort port;
        port.script = c.reads;
        int waitsMade = 0;
        RunSettings settings;
        RunLog runLog;
        settings.listeners = {&runLog};
        settings.reader = c.reader;
        std::vector<unsigned int> wanted;
        settings.waitForInput = [&](unsigned int ms, unsigned int bytes)
        {
            EXPECT_EQ(ms, 1u) << c.name;
            wanted.push_back(bytes);
            const int r = static_cast<std::size_t>(waitsMade) < c.waits.size() ? c.waits[waitsMade] : 0;
            ++waitsMade;
            return r;
        };
        const LogCapture log;
        const RunRecord record = runSerialTest(paramsOf(1, c.length, c.budget), settings, &port);
        const TestResult& result = record.result;
        EXPECT_EQ(record.end, RunEnd::Completed) << c.name;
        EXPECT_EQ(result.receivedPacketCount, c.received) << c.name;
        EXPECT_EQ(result.emptyReadSum, c.emptyReads) << c.name;
        EXPECT_EQ(port.reads, c.readsMade) << c.name;
        EXPECT_EQ(waitsMade, c.waitsMade) << c.name;
        EXPECT_EQ(record.emptyReadTable, c.table) << c.name;
        EXPECT_EQ(record.reader, c.reader) << c.name;
        if (c.reader == RunReader::Prompt && c.length == 2 && c.readsMade == 4)
        {
            EXPECT_EQ(wanted, (std::vector<unsigned int>{2, 1}))
                << "each wait is for the bytes still missing";
        }
    }
}

#ifndef _WIN32
// The run on a port it opens itself sets the line to the rate it is given: seen on the line while the run
// waits for an answer that does not come.
TEST(SerialTestRunTest, TheRunSetsTheLineToItsRate)
{
    for (const int rate : {115200, 19200, 4800})
    {
        PtyDevice dev;
        ASSERT_TRUE(dev.ok());
        TestParams params = paramsOf(1, 1, 300);
        params.port = dev.path();
        RunSettings settings;
        RunLog runLog;
        settings.listeners = {&runLog};
        settings.baudRate = rate;
        settings.reader = RunReader::Prompt;
        std::atomic<bool> running{true};
        std::atomic<int> seen{0};
        std::thread watcher(
            [&]
            {
                while (running && seen != rate)
                {
                    seen = dev.lineSpeed();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        const LogCapture log;
        const RunRecord record = runSerialTest(params, settings);
        const TestResult& result = record.result;
        EXPECT_EQ(record.end, RunEnd::Completed) << rate;
        running = false;
        watcher.join();
        EXPECT_EQ(seen, rate);
        EXPECT_EQ(record.baudRate, rate);
        EXPECT_EQ(result.droppedPacketCount, 1u) << rate;
        EXPECT_EQ(result.emptyReadSum, 300u) << rate;
    }
}
#endif
