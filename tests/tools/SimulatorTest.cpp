// The simulated control unit's own promises: bounded sizes, a hang-up at the first request, a link that
// never replaces or removes what is not its own, a stop signal that always stops it, and a device of
// the user's served as it is asked to (--port).
#include "serial/SerialPort.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/PtyDevice.h"
#include "tools/support/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
struct Refused
{
    int exitCode = -1;
    std::string err;
};

// ecusim with arguments it must refuse: it ends at once with a message.
Refused runRefused(const std::vector<std::string>& args)
{
    TempDir tmp;
    const std::string errPath = tmp.path() + "/err.txt";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Subprocess sim;
    Subprocess::Setup setup;
    setup.err = err;
    std::vector<std::string> argv = {ECUSIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    Refused r;
    if (sim.start(ECUSIM_PATH, argv, setup, error) &&
        sim.waitUntil(Subprocess::Clock::now() + std::chrono::seconds(5)))
        r.exitCode = sim.exitCode();
    ::close(err);
    r.err = readFile(errPath);
    return r;
}

bool isLinkTo(const std::string& path, const std::string& target)
{
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target;
}
} // namespace

TEST(SimulatorTest, SizesAreBoundedByTheLargestAnswerSerialtestAccepts)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--length", "65537"}, {"--length", "4294967295"}, {"--junk", "4294967295"}, {"--junk=65537"}})
    {
        const Refused r = runRefused(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("takes 0 to 65536"), std::string::npos) << r.err;
    }
    // The largest size is taken, and a stop signal still ends the simulator at once.
    Simulator sim({"--length", "65536", "--junk", "65536"});
    ASSERT_FALSE(sim.device().empty());
    const auto start = std::chrono::steady_clock::now();
    const std::string err = sim.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(err.find("stopped after 0 requests"), std::string::npos) << err;
}

// --hangup 0: the device goes away at the first request, which gets no answer; the simulator then ends.
TEST(SimulatorTest, HangUpZeroHangsUpAtTheFirstRequest)
{
    Simulator sim({"--hangup", "0"});
    ASSERT_FALSE(sim.device().empty());
    SerialPort port;
    ASSERT_EQ(port.open(sim.device().c_str(), nullptr), 0);
    ASSERT_EQ(port.write("D", 1), 1);
    int r = 0;
    char byte = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((r = port.read(&byte, 1)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(r, -1) << "no answer, the device is gone";
    EXPECT_EQ(port.lastError().kind, PortFailure::DeviceGone);
    EXPECT_TRUE(sim.waitForExit(5000));
    EXPECT_NE(sim.stop().find("hung up after 1 requests, 0 answers sent"), std::string::npos);
}

TEST(SimulatorTest, LinkNeverReplacesAPathThatExistsAndRemovesOnlyItsOwn)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    // Something of the user's there: refused, left as it was.
    std::ofstream(link) << "mine\n";
    const Refused overFile = runRefused({"--link", link});
    EXPECT_EQ(overFile.exitCode, 1);
    EXPECT_NE(overFile.err.find("not replaced"), std::string::npos) << overFile.err;
    EXPECT_EQ(readFile(link), "mine\n");
    ::unlink(link.c_str());

    // Two simulators with one link: the second is refused, and the first keeps its link.
    Simulator first({"--link", link});
    ASSERT_EQ(first.device(), link);
    const Refused second = runRefused({"--link", link});
    EXPECT_EQ(second.exitCode, 1);
    struct stat st;
    ASSERT_EQ(::stat(link.c_str(), &st), 0) << "the first simulator's link still leads to its device";
    first.stop();
    struct stat gone;
    EXPECT_NE(::lstat(link.c_str(), &gone), 0) << "removed with its simulator";

    // A link someone else put in its place while it ran stays.
    Simulator third({"--link", link});
    ASSERT_EQ(third.device(), link);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    third.stop();
    EXPECT_TRUE(isLinkTo(link, "/dev/null"));
}

namespace
{
// What the simulator sends for each of requests "D" on a port, one answer's worth at a time.
std::vector<std::string> answersThrough(PtyDevice& line, int requests, std::size_t length)
{
    std::vector<std::string> answers;
    for (int i = 0; i < requests; ++i)
    {
        EXPECT_TRUE(line.send("D"));
        answers.push_back(line.receive(length, 500));
    }
    return answers;
}

std::string answer(unsigned counter, std::size_t length)
{
    std::string bytes;
    for (std::size_t p = 0; p < length; ++p)
        bytes.push_back(static_cast<char>(p == 0 ? counter : p));
    return bytes;
}
} // namespace

// --port: the simulator serves a serial device that exists (here the far side of a pseudo-terminal pair,
// as it would serve an adapter at the end of a null-modem cable), raw at --baud, with the same answers
// and faults; when it stops, the device has the settings it had before.
TEST(SimulatorTest, PortServesAnExistingDeviceAndGivesItsSettingsBack)
{
    PtyDevice line;
    ASSERT_TRUE(line.ok());
    {
        // Settings of the user's before: 9600 baud, echo and line editing on.
        const int fd = ::open(line.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        t.c_lflag |= ECHO | ICANON;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    termios before;
    ASSERT_TRUE(line.lineSettings(before));

    Simulator sim({"--port", line.path(), "--baud", "19200", "--length", "8", "--drop", "3"});
    ASSERT_EQ(sim.device(), line.path());
    EXPECT_EQ(line.lineSpeed(), 19200);
    termios serving;
    ASSERT_TRUE(line.lineSettings(serving));
    EXPECT_EQ(serving.c_lflag & (ECHO | ICANON), 0u) << "raw while served";

    const std::vector<std::string> got = answersThrough(line, 4, 8);
    EXPECT_EQ(got, (std::vector<std::string>{answer(0, 8), answer(1, 8), "", answer(3, 8)}))
        << "every third request is dropped, the counter still advances";

    const std::string err = sim.stop();
    EXPECT_NE(err.find("stopped after 4 requests, 3 answers sent"), std::string::npos) << err;
    termios after;
    ASSERT_TRUE(line.lineSettings(after));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// A served device that goes away (an unplugged adapter) ends the simulator instead of leaving it polling.
TEST(SimulatorTest, PortThatGoesAwayEndsTheSimulator)
{
    PtyDevice line;
    ASSERT_TRUE(line.ok());
    Simulator sim({"--port", line.path()});
    ASSERT_EQ(sim.device(), line.path());
    line.hangUp();
    EXPECT_TRUE(sim.waitForExit(5000));
    EXPECT_NE(sim.stop().find("the device went away"), std::string::npos);
}

TEST(SimulatorTest, PortRefusesWhatIsNoServableDevice)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    PtyDevice line;
    ASSERT_TRUE(line.ok());
    for (const Case& c :
         std::vector<Case>{{{"--port", "/nonexistent/tty"}, 1, "cannot open /nonexistent/tty"},
                           {{"--port", "/dev/null"}, 1, "/dev/null is not a serial port"},
                           {{"--port", line.path(), "--baud", "12345"}, 2, "--baud takes a standard rate"},
                           {{"--port", line.path(), "--link", "/tmp/never-made"}, 2, "not for --port"},
                           {{"--port", line.path(), "--own-session"}, 2, "not for --port"},
                           {{"--port="}, 2, "bad or missing value for --port"}})
    {
        const Refused r = runRefused(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// --split POS:MS/K stalls only every K-th answer, after byte POS; a request that comes while an answer is
// still going out is counted, so a test can tell a tool that waited for the answer from one that did not.
TEST(SimulatorTest, SplitEveryKthAnswerAndRequestsWhileAnswering)
{
    for (const char* bad : {"4:300/0", "4:300/x", "4:300/", "/2", "4:/2"})
    {
        const Refused r = runRefused({"--split", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("bad or missing value for --split"), std::string::npos) << r.err;
    }
    PtyDevice line;
    ASSERT_TRUE(line.ok());
    Simulator sim({"--port", line.path(), "--length", "8", "--split", "4:300/2"});
    ASSERT_EQ(sim.device(), line.path());
    ASSERT_TRUE(line.send("D"));
    EXPECT_EQ(line.receive(8, 200), answer(0, 8)) << "the first answer is whole";
    ASSERT_TRUE(line.send("D"));
    EXPECT_EQ(line.receive(8, 150), answer(1, 8).substr(0, 4)) << "the second stops after byte 4";
    ASSERT_TRUE(line.send("D"));
    EXPECT_EQ(line.receive(12, 2000), answer(1, 8).substr(4) + answer(2, 8));
    const std::string err = sim.stop();
    EXPECT_NE(err.find("after 3 requests, 3 answers sent, 0 stray bytes, 1 requests while answering"),
              std::string::npos)
        << err;
}

TEST(SimulatorTest, VanishTakesAfterAndSecondsBoth)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--vanish", "2"},
                                               {"--vanish", "2:"},
                                               {"--vanish", ":1"},
                                               {"--vanish", "2:1.2345"},
                                               {"--vanish", "2:1."},
                                               {"--vanish", "2:-1"},
                                               {"--vanish", "2:x"},
                                               {"--vanish", "2:4294968"},
                                               {"--vanish=1:1", "--port", "/dev/null"}})
    {
        const Refused r = runRefused(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1];
        EXPECT_NE(r.err.find("--vanish"), std::string::npos) << r.err;
    }
}

namespace
{
void vanishAndComeBack(bool ownSession)
{
    TempDir tmp;
    const std::string link = tmp.path() + "/ecu";
    std::vector<std::string> args = {"--vanish", "2:1", "--link", link, "--length", "4"};
    if (ownSession)
        args.push_back("--own-session");
    Simulator sim(args);
    ASSERT_EQ(sim.device(), link);
    char oldDevice[4096] = {};
    ASSERT_GT(::readlink(link.c_str(), oldDevice, sizeof oldDevice - 1), 0);

    // Reads until count bytes came, the port failed, or 5 s passed.
    const auto exchange = [](SerialPort& port, std::string& got, std::size_t count)
    {
        if (port.write("D", 1) != 1)
            return -1;
        got.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[16];
        while (got.size() < count && std::chrono::steady_clock::now() < deadline)
        {
            const int r = port.read(buffer, sizeof buffer);
            if (r < 0)
                return -1;
            got.append(buffer, static_cast<std::size_t>(r));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return static_cast<int>(got.size());
    };
    SerialPort port;
    ASSERT_EQ(port.open(link.c_str(), nullptr), 0);
    std::string answer;
    for (int request = 0; request < 2; ++request)
    {
        ASSERT_EQ(exchange(port, answer, 4), 4);
        EXPECT_EQ(answer[0], static_cast<char>(request));
    }
    EXPECT_EQ(exchange(port, answer, 4), -1) << "the third request meets the device going away";
    EXPECT_EQ(port.lastError().kind, PortFailure::DeviceGone);
    const auto gone = std::chrono::steady_clock::now();
    port.close();
    struct stat st;
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link goes with the device";

    const auto deadline = gone + std::chrono::seconds(10);
    while (::lstat(link.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double away = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
    EXPECT_GT(away, 0.8);
    EXPECT_LT(away, 5.0);
    ASSERT_EQ(port.open(link.c_str(), nullptr), 0) << "the same name leads to the new device";
    ASSERT_EQ(exchange(port, answer, 4), 4);
    EXPECT_EQ(answer[0], 3) << "the request counter went on over the one that got no answer";
    port.close();
    const std::string err = sim.stop();
    EXPECT_NE(err.find("the device went away"), std::string::npos) << err;
    EXPECT_NE(err.find("the device is back as /dev/pts/"), std::string::npos) << err;
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the new link is removed on exit";
}
} // namespace

// --vanish 2:1 behind a link: two answers, then the device goes with its link (the request that met it
// gets no answer), and a second later a new device is there under the same link; the counter goes on.
// Also as its own session (for Wine), whose controlling terminal the going device is: its hang-up is
// no request to stop.
TEST(SimulatorTest, VanishGoesAwayAndComesBackUnderItsLink)
{
    for (const bool ownSession : {false, true})
    {
        SCOPED_TRACE(ownSession ? "own session" : "plain");
        vanishAndComeBack(ownSession);
    }
}

// A port that serialtest holds (its advisory lock and exclusive mode; the exclusive mode does not stop
// root) is refused with a clear message, and the run on it keeps its line as it set it; the other way
// round, a port the simulator serves is refused to serialtest as in use.
TEST(SimulatorTest, PortHeldByAnotherProgramIsRefusedBothWays)
{
    PtyDevice line;
    ASSERT_TRUE(line.ok());
    {
        SerialPort held;
        ASSERT_EQ(held.open(line.path().c_str(), nullptr), 0);
        termios before;
        ASSERT_TRUE(line.lineSettings(before));
        const Refused r = runRefused({"--port", line.path(), "--baud", "9600"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(line.path() + " is in use by another program"), std::string::npos) << r.err;
        termios after;
        ASSERT_TRUE(line.lineSettings(after));
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "the run's line speed was changed";
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    Simulator sim({"--port", line.path()});
    ASSERT_EQ(sim.device(), line.path());
    SerialPort second;
    EXPECT_NE(second.open(line.path().c_str(), nullptr), 0);
    EXPECT_EQ(second.lastError().kind, PortFailure::InUse);
}

// A bad value is refused by name with the form the option takes; so are values that make no sense
// together with the others, and an option given twice.
TEST(SimulatorTest, RefusesWhatItCannotDoAndSaysTheAcceptedForm)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {{"--baud", "1234"}, "--baud takes a standard rate (1200, 2400, 4800, 9600, 19200"},
             {{"--baud", "0"}, "--baud takes a standard rate"},
             {{"--split", "64"}, "--split 64 is beyond the answer: give POS below --length (64)"},
             {{"--length", "8", "--split", "9:5/2"}, "--split 9 is beyond the answer"},
             {{"--vanish", "5:0"}, "--vanish: give AFTER:SECONDS with SECONDS above 0"},
             {{"--vanish=5:0.000"}, "--vanish: give AFTER:SECONDS"},
             {{"--drop", "3", "--drop", "4"}, "--drop given twice"},
             {{"--flood", "--flood"}, "--flood given twice"},
             {{"-h", "--help"}, "--help given twice"},
             {{"--link=/tmp/a", "--link", "/tmp/b"}, "--link given twice"},
             {{"--delay"}, "bad or missing value for --delay: give MS"},
             {{"--length", "x"}, "bad or missing value for --length: give N, 0 to 65536"},
             {{"--split", "x"}, "bad or missing value for --split: give POS[:MS][/K]"},
             {{"--command="}, "bad or missing value for --command: give TEXT"},
             {{"--adapter", "ftdi"}, "--adapter needs --baud"},
             {{"--baud", "19200", "--adapter", "ftdi:0"}, "give ftdi[:MS] with MS 1 to 255"},
             {{"--baud", "19200", "--adapter", "ftdi:256"}, "give ftdi[:MS]"},
             {{"--baud", "19200", "--adapter", "uart:3"}, "uart[:TRIG] with TRIG 1, 4, 8 or 14"},
             {{"--baud", "19200", "--adapter", "ch340:32"}, "give ftdi[:MS]"},
             {{"--baud", "19200", "--adapter", "pl2303"}, "give ftdi[:MS]"},
             {{"--baud", "19200", "--adapter", "usbframe", "--port", "/dev/null"}, "not for --port"},
             {{"--stall", "1:1"}, "--stall: give EVERY:SECONDS with SECONDS above 0 and below EVERY"},
             {{"--stall", "1:0"}, "--stall: give EVERY:SECONDS"},
             {{"--stall", "10"}, "--stall: give EVERY:SECONDS"},
             {{"--stall", "10:x"}, "--stall: give EVERY:SECONDS"}})
    {
        const Refused r = runRefused(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

namespace
{
// Requests sent every 20 ms for a while, and which of them were answered (by the counter in byte 0).
struct StallRun
{
    std::vector<double> sentAt; // seconds after the first request
    std::vector<bool> answered;
};

StallRun requestForAWhile(const std::string& device, double seconds)
{
    StallRun run;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start]
    { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::string bytes;
    const auto take = [&]
    {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
    };
    while (elapsed() < seconds)
    {
        run.sentAt.push_back(elapsed());
        if (::write(fd, "D", 1) != 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        take();
    }
    // A last request just after the end, clear of the stalls: its answer shows the simulator has read
    // every request.
    run.sentAt.push_back(elapsed());
    if (::write(fd, "D", 1) != 1)
        run.sentAt.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const char last = static_cast<char>(run.sentAt.size() - 1);
    while ((bytes.size() < 4 || bytes[bytes.size() - 4] != last) &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        take();
    }
    ::close(fd);
    run.answered.assign(run.sentAt.size(), false);
    for (std::size_t a = 0; a + 4 <= bytes.size(); a += 4)
        run.answered[static_cast<unsigned char>(bytes[a])] = true;
    return run;
}
} // namespace

// --stall 1:0.4: from the first request, 0.4 s of silence each second (at 1 s and at 2 s); requests
// then get no answer and the counter goes on; the first request after a stall is answered. Judged with
// 100 ms either side of each edge, so that a late read of a request cannot fail it.
TEST(SimulatorTest, StallLeavesRequestsUnansweredForItsTimeEveryPeriod)
{
    Simulator sim({"--stall", "1:0.4", "--length", "4"});
    ASSERT_FALSE(sim.device().empty());
    const StallRun run = requestForAWhile(sim.device(), 2.55);
    ASSERT_GT(run.sentAt.size(), 40u);
    ASSERT_LT(run.sentAt.size(), 256u) << "byte 0 names each request";
    std::size_t answered = 0;
    for (std::size_t i = 0; i < run.sentAt.size(); ++i)
    {
        answered += run.answered[i] ? 1 : 0;
        const double phase = std::fmod(run.sentAt[i], 1.0);
        const bool inStall = run.sentAt[i] >= 1.0 && phase > 0.1 && phase < 0.3;
        const bool clear = run.sentAt[i] < 0.9 || (phase > 0.5 && phase < 0.9);
        if (inStall)
        {
            EXPECT_FALSE(run.answered[i]) << "request " << i << " at " << run.sentAt[i] << " s";
        }
        if (clear)
        {
            EXPECT_TRUE(run.answered[i]) << "request " << i << " at " << run.sentAt[i] << " s";
        }
    }
    EXPECT_TRUE(run.answered.back()) << "answered again after the stall";
    const std::string err = sim.stop();
    EXPECT_NE(err.find("stopped after " + std::to_string(run.sentAt.size()) + " requests, " +
                       std::to_string(answered) + " answers sent"),
              std::string::npos)
        << err;
}
