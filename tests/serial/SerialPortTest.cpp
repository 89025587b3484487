#include "serial/SerialPort.h"
#include "serial/TransferTimer.h"
#include "serial/posix/LineCounterCall.h"
#include "tests/serial/LineSettings.h"
#include "tests/serial/PortErrorCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a busy machine may add to a call that ends at once or at its time: far less than the waits the
// bounds rule out (a read or write that waits for ever, a time-out ignored).
const double busyMarginMs = 500.0;

// A transfer bounded the way the handler bounds it: a started timer on a local flag.
int timedRead(SerialPort& port, char* buffer, unsigned int count, unsigned int ms)
{
    int flag = 0;
    TransferTimer timer(ms, &flag, nullptr);
    timer.start();
    return port.readv(buffer, count, &flag, true);
}

int timedWrite(SerialPort& port, const char* buffer, unsigned int count, unsigned int ms)
{
    int flag = 0;
    TransferTimer timer(ms, &flag, nullptr);
    timer.start();
    return port.writev(buffer, count, &flag, false);
}

std::string readAll(SerialPort& port)
{
    std::string out;
    char buf[256];
    int n;
    while ((n = port.read(buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Runs body in a forked child as an ordinary user: as root the child first becomes nobody (65534), since
// root opens devices whatever their modes. body reports through its standard error.
ChildResult runAsOrdinaryUser(const std::function<void()>& body)
{
    return runInChild(
        [&body]
        {
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            {
                std::fprintf(stderr, "cannot become nobody: %s", std::strerror(errno));
                return;
            }
            body();
        });
}

// Opens path in such a child and gives back the outcome line of that open.
std::string openAsOrdinaryUser(const std::string& path)
{
    return runAsOrdinaryUser(
               [&path]
               {
                   SerialPort port;
                   const int result = port.open(path.c_str(), nullptr);
                   std::fputs(outcomeLine(result, port.lastError()).c_str(), stderr);
               })
        .stderrText;
}

// Whether the terminal at path is in exclusive mode: 1 or 0, -1 when that cannot be told. A user other
// than root cannot open it at all then, which says the same.
int exclusiveMode(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? 1 : -1;
    int on = 0;
    const int result = ::ioctl(fd, TIOCGEXCL, &on) == 0 ? (on != 0 ? 1 : 0) : -1;
    ::close(fd);
    return result;
}

// Another program holding the port: a forked child opens path with a SerialPort of its own and keeps
// it open until release() or the end of this object. On request it writes through its port.
class PortHolder
{
public:
    explicit PortHolder(const std::string& path)
    {
        int commands[2];
        int replies[2];
        if (::pipe2(commands, O_CLOEXEC) != 0)
            return;
        if (::pipe2(replies, O_CLOEXEC) != 0)
        {
            ::close(commands[0]);
            ::close(commands[1]);
            return;
        }
        child = ::fork();
        if (child == 0)
        {
            ::close(commands[1]);
            ::close(replies[0]);
            serve(path, commands[0], replies[1]);
            _exit(0);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        commandFd = commands[1];
        replyFd = replies[0];
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // True when the child's port opened.
    bool opened() { return reply() == 'o'; }
    // True when the child's port took the byte.
    bool writeByte(char byte)
    {
        const char command[2] = {'w', byte};
        return commandFd >= 0 && ::write(commandFd, command, 2) == 2 && reply() == 'y';
    }
    // The child is killed outright (SIGKILL), with no chance to give its port back; it is reaped here.
    void kill()
    {
        if (child > 0)
            ::kill(child, SIGKILL);
        release();
    }
    // The child closes its port and ends; it is reaped here.
    void release()
    {
        if (commandFd >= 0)
            ::close(commandFd);
        commandFd = -1;
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        child = -1;
        if (replyFd >= 0)
            ::close(replyFd);
        replyFd = -1;
    }

private:
    // The child's side; a parent that stops asking (its end closed, or 10 s of silence) ends it.
    static void serve(const std::string& path, int commands, int replies)
    {
        SerialPort port;
        const char opened = port.open(path.c_str(), nullptr) == 0 ? 'o' : 'n';
        if (::write(replies, &opened, 1) != 1)
            return;
        char command[2];
        pollfd p = {commands, POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1 && ::read(commands, command, 2) == 2)
        {
            const char written = port.write(command + 1, 1) == 1 ? 'y' : 'n';
            if (::write(replies, &written, 1) != 1)
                return;
        }
    }

    char reply()
    {
        char c = 0;
        pollfd p = {replyFd, POLLIN, 0};
        if (replyFd < 0 || ::poll(&p, 1, 2000) != 1 || ::read(replyFd, &c, 1) != 1)
            return 0;
        return c;
    }

    pid_t child = -1;
    int commandFd = -1;
    int replyFd = -1;
};

class SerialPortOnPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.ok());
        ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    }

    PtyDevice dev;
    SerialPort port;
};

} // namespace

TEST(SerialPort, OpensClosesAndReportsItsState)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    SerialPort port;
    EXPECT_EQ(port.isOpen(), 0);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::None, 0));
    EXPECT_EQ(port.close(), 0); // closing a closed port is no error
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_NE(port.isOpen(), 0);
    EXPECT_EQ(port.status(), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.isOpen(), 0);
    EXPECT_EQ(port.status(), -1);
    // Closed ports refuse transfers instead of touching a stale descriptor.
    char buf[4];
    EXPECT_EQ(port.read(buf, 4), -1);
    EXPECT_EQ(port.write("ab", 2), -1);
    EXPECT_EQ(timedRead(port, buf, 4, 5), -1);
    EXPECT_EQ(timedWrite(port, "ab", 2, 5), -1);
    EXPECT_EQ(port.setBaudRate(9600), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::NotOpen, EBADF));
    // It opens again, and the open clears the reason of the last failure.
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_NE(port.isOpen(), 0);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::None, 0));
}

TEST(SerialPort, RefusesWhatIsNoUsableDevice)
{
    TempDir dir;
    const std::string plainFile = dir.path() + "/plain";
    FILE* f = fopen(plainFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    static int someSettings = 0;

    struct Case
    {
        const char* what;
        std::string name;
        const void* settings;
        PortFailure kind;
        int code;
    };
    const Case cases[] = {
        {"missing device", dir.path() + "/ttyUSB9", nullptr, PortFailure::NoDevice, ENOENT},
        {"regular file, no terminal", plainFile, nullptr, PortFailure::NotATerminal, ENOTTY},
        {"directory", dir.path(), nullptr, PortFailure::NotATerminal, EISDIR},
        {"Windows name, not rewritten", "COM3", nullptr, PortFailure::NoDevice, ENOENT},
        {"empty name", "", nullptr, PortFailure::NoDevice, ENOENT},
        {"settings given", dev.path(), &someSettings, PortFailure::Other, EINVAL},
    };
    for (const Case& c : cases)
    {
        SerialPort port;
        EXPECT_EQ(port.open(c.name.c_str(), c.settings), -1) << c.what;
        EXPECT_EQ(port.isOpen(), 0) << c.what;
        EXPECT_TRUE(reportsFailure(port.lastError(), c.kind, c.code)) << c.what;
    }
    SerialPort port;
    EXPECT_EQ(port.open(nullptr, nullptr), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::Other, EINVAL));
    // The next open that opens the device clears the reason.
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::None, 0));
}

// The usual case of a serial device a user may not open (not in its group): file modes stop the open.
TEST(SerialPort, ReportsADeviceItMayNotOpenAsNoPermission)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(::chmod(dev.path().c_str(), 0), 0);
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(-1, reason(PortFailure::NoPermission, EACCES)));
}

TEST(SerialPort, UsesTheNameExactlyAsTyped)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    TempDir dir;
    // Only the name with the trailing blank exists.
    ASSERT_EQ(::symlink(dev.path().c_str(), (dir.path() + "/ttyLink ").c_str()), 0);

    struct Case
    {
        std::string name;
        bool relative;
        bool opens;
    };
    const Case cases[] = {
        {dir.path() + "/ttyLink ", false, true},
        {dir.path() + "/ttyLink", false, false},
        {"ttyLink ", true, true},
        {"ttyLink", true, false},
    };
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    for (const Case& c : cases)
    {
        if (c.relative)
        {
            ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        }
        SerialPort port;
        const int result = port.open(c.name.c_str(), nullptr);
        ASSERT_EQ(::chdir(here), 0);
        EXPECT_EQ(result, c.opens ? 0 : -1) << "'" << c.name << "'";
    }
}

// Two runs on one device would take each other's bytes. A second port object on the same device fails
// to open; the first goes on as if nothing happened; once it is closed the device is free again.
TEST(SerialPort, ADeviceInUseDoesNotOpenAgainAndTheFirstPortWorksOn)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    SerialPort first;
    ASSERT_EQ(first.open(dev.path().c_str(), nullptr), 0);
    ASSERT_EQ(first.setBaudRate(57600), 0);
    SerialPort second;
    EXPECT_EQ(second.open(dev.path().c_str(), nullptr), -1);
    EXPECT_EQ(second.isOpen(), 0);
    EXPECT_TRUE(reportsFailure(second.lastError(), PortFailure::InUse, EBUSY));
    EXPECT_EQ(dev.lineSpeed(), 57600); // the failed open did not set the line up anew

    EXPECT_EQ(first.write("A", 1), 1);
    EXPECT_EQ(dev.receive(1), "A");
    ASSERT_TRUE(dev.send("B"));
    ASSERT_TRUE(dev.waitPendingInput(1));
    EXPECT_EQ(readAll(first), "B");
    EXPECT_TRUE(reportsFailure(first.lastError(), PortFailure::None, 0));

    EXPECT_EQ(first.close(), 0);
    EXPECT_EQ(second.open(dev.path().c_str(), nullptr), 0);
    EXPECT_TRUE(reportsFailure(second.lastError(), PortFailure::None, 0));
}

// The real case: another program holds the device.
TEST(SerialPort, ADeviceHeldByAnotherProcessIsInUseUntilThatOneLetsGo)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    PortHolder other(dev.path());
    ASSERT_TRUE(other.opened());
    SerialPort port;
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::InUse, EBUSY));
    EXPECT_TRUE(other.writeByte('C'));
    EXPECT_EQ(dev.receive(1), "C");

    other.release();
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    // And now the other process is the one refused.
    PortHolder late(dev.path());
    EXPECT_FALSE(late.opened());
}

// A forked child holds copies of our descriptors until it ends or starts another program; the device
// is free all the same once our port is closed.
TEST(SerialPort, ClosingFreesTheDeviceWhileAForkedChildStillHoldsACopyOfItsDescriptor)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    SerialPort port;
    ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    PortHolder child(dev.path());
    EXPECT_FALSE(child.opened()); // its own open is refused, our copy stays with it
    EXPECT_EQ(port.close(), 0);
    SerialPort next;
    EXPECT_EQ(next.open(dev.path().c_str(), nullptr), 0);
    EXPECT_TRUE(reportsFailure(next.lastError(), PortFailure::None, 0));
}

// Root opens a terminal in exclusive mode all the same, so the lock keeps two runs of root apart; for
// any other user exclusive mode refuses the open itself, and it must end with our port: the test's
// device keeps a descriptor of the line open, so the mode would otherwise outlive the port.
TEST(SerialPort, ExclusiveModeHoldsOffOtherUsersWhileOpenAndEndsWithThePort)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(::chmod(dev.path().c_str(), 0666), 0);
    SerialPort port;
    ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_EQ(exclusiveMode(dev.path()), 1);
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(-1, reason(PortFailure::InUse, EBUSY)));
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(exclusiveMode(dev.path()), 0);
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(0, reason(PortFailure::None, 0)));
}

// Whether the terminal at path left exclusive mode within about five seconds (a killed program's keeper
// gives it back at once; the bound is for a busy machine).
bool exclusiveModeEnds(const std::string& path)
{
    for (int tries = 0; tries < 500; ++tries)
    {
        if (exclusiveMode(path) == 0)
            return true;
        ::usleep(10000);
    }
    return false;
}

// A program killed outright (kill -9) cannot give the port back itself: where the line stays open on its
// other side (a pseudo-terminal's does), exclusive mode and the raw settings would outlive it and refuse
// every user but root. Its port's keeper gives them back, so an ordinary user's next port opens.
TEST(SerialPort, APortKilledOutrightGivesTheLineBackToTheNextUser)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(::chmod(dev.path().c_str(), 0666), 0);
    {
        const int line = ::open(dev.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line, 0);
        termios tio;
        ASSERT_EQ(::tcgetattr(line, &tio), 0);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ASSERT_EQ(::tcsetattr(line, TCSANOW, &tio), 0);
        ::close(line);
    }
    PortHolder other(dev.path());
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(-1, reason(PortFailure::InUse, EBUSY)));
    other.kill();
    EXPECT_TRUE(exclusiveModeEnds(dev.path())) << "the mode outlived the killed program";
    EXPECT_EQ(dev.lineSpeed(), 9600) << "the line was left at the port's settings";
    // The keeper ends the mode, then ends itself, and its copy of the line holds the port's lock until then:
    // the next user's port opens once it is gone (within moments; the bound is for a busy machine).
    const std::string opened = outcomeLine(0, reason(PortFailure::None, 0));
    std::string outcome = openAsOrdinaryUser(dev.path());
    for (int tries = 0; tries < 500 && outcome == outcomeLine(-1, reason(PortFailure::InUse, EBUSY)); ++tries)
    {
        ::usleep(10000);
        outcome = openAsOrdinaryUser(dev.path());
    }
    EXPECT_EQ(outcome, opened);
}

// A program that does not lock ports and holds the device in exclusive mode (one of ours whose keeper was
// killed with it, or another program) is told apart from a port in use: nobody holds the lock. Root's next
// port clears the mode.
TEST(SerialPort, ExclusiveModeWithoutALockIsToldApartFromAPortInUse)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(::chmod(dev.path().c_str(), 0666), 0);
    const int bare = ::open(dev.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(bare, 0);
    ASSERT_EQ(::ioctl(bare, TIOCEXCL), 0);
    ::close(bare); // the device's own descriptor keeps the line, and the mode, as a killed program leaves it
    ASSERT_EQ(exclusiveMode(dev.path()), 1);
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(-1, reason(PortFailure::LeftExclusive, EBUSY)));
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root opens a terminal that is in exclusive mode";
    SerialPort port;
    ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(exclusiveMode(dev.path()), 0);
    EXPECT_EQ(openAsOrdinaryUser(dev.path()), outcomeLine(0, reason(PortFailure::None, 0)));
}

TEST_F(SerialPortOnPty, SetsARawLineWithoutFlowControlAt19200)
{
    termios tio;
    ASSERT_TRUE(dev.lineSettings(tio));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(dev.lineSpeed(), 19200);
}

TEST_F(SerialPortOnPty, PassesEveryByteValueUnchangedBothWays)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    ASSERT_EQ(timedWrite(port, all.data(), 256, 1000), 256);
    EXPECT_EQ(dev.receive(256), all);

    ASSERT_TRUE(dev.send(all));
    std::vector<char> in(256);
    ASSERT_EQ(timedRead(port, in.data(), 256, 1000), 256);
    EXPECT_EQ(std::string(in.data(), 256), all);
}

// A terminal given as the port must not be left raw, without echo and at another speed.
TEST(SerialPort, ClosingGivesBackTheSettingsTheDeviceHadBefore)
{
    struct Case
    {
        const char* what;
        std::function<void(SerialPort&, PtyDevice&)> whileOpen;
        bool closedByDestructor;
    };
    const Case cases[] = {
        {"opened and closed", [](SerialPort&, PtyDevice&) {}, false},
        {"rate changed", [](SerialPort& port, PtyDevice&) { port.setBaudRate(115200); }, false},
        {"opened again while open",
         [](SerialPort& port, PtyDevice& dev) { port.open(dev.path().c_str(), nullptr); }, false},
        {"closed by its destructor", [](SerialPort&, PtyDevice&) {}, true},
        // Nobody reads the device side: the close must not wait for the output to drain.
        {"output still waiting",
         [](SerialPort& port, PtyDevice&)
         {
             const std::string block(1 << 16, 'w');
             while (port.write(block.data(), static_cast<unsigned int>(block.size())) > 0)
             {
             }
         },
         false},
    };
    for (const Case& c : cases)
    {
        PtyDevice dev;
        ASSERT_TRUE(dev.ok());
        ASSERT_TRUE(setInteractiveSettings(dev.path()));
        termios before;
        ASSERT_TRUE(dev.lineSettings(before));
        const auto start = Clock::now();
        {
            SerialPort port;
            ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0) << c.what;
            ASSERT_EQ(dev.lineSpeed(), 19200) << c.what; // the port's own settings were in force
            c.whileOpen(port, dev);
            if (!c.closedByDestructor)
            {
                EXPECT_EQ(port.close(), 0) << c.what;
            }
        }
        EXPECT_LT(msSince(start), 500.0) << c.what;
        termios after;
        ASSERT_TRUE(dev.lineSettings(after));
        EXPECT_TRUE(sameSettings(before, after)) << c.what;
    }
}

// A device that is gone cannot be given its settings back; the close still ends at once and succeeds.
TEST(SerialPort, ClosingAfterTheDeviceHungUpEndsAtOnce)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_TRUE(setInteractiveSettings(dev.path()));
    SerialPort port;
    ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    ASSERT_EQ(port.setBaudRate(57600), 0);
    dev.hangUp();
    const auto start = Clock::now();
    EXPECT_EQ(port.close(), 0);
    EXPECT_LT(msSince(start), 500.0);
    EXPECT_EQ(port.isOpen(), 0);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::None, 0));
}

TEST_F(SerialPortOnPty, SetsEachSupportedRateAndRefusesOthers)
{
    for (int rate : {4800, 9600, 19200, 38400, 57600, 115200})
    {
        EXPECT_EQ(port.setBaudRate(rate), 0) << rate;
        EXPECT_EQ(dev.lineSpeed(), rate) << rate;
    }
    ASSERT_EQ(port.setBaudRate(9600), 0);
    for (int rate : {0, -9600, 300, 14400, 230400})
    {
        EXPECT_EQ(port.setBaudRate(rate), -1) << rate;
        EXPECT_EQ(dev.lineSpeed(), 9600) << rate;
        EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::Other, EINVAL)) << rate;
    }
}

TEST_F(SerialPortOnPty, OpeningAgainOrChangingTheRateKeepsWaitingInput)
{
    ASSERT_TRUE(dev.send("abcdef"));
    ASSERT_TRUE(dev.waitPendingInput(6));
    EXPECT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_EQ(port.setBaudRate(57600), 0);
    EXPECT_EQ(dev.pendingInput(), 6);
    EXPECT_EQ(readAll(port), "abcdef");
}

TEST(SerialPort, OpeningKeepsInputThatArrivedBeforehand)
{
    PtyDevice dev;
    ASSERT_TRUE(dev.ok());
    ASSERT_TRUE(dev.send("early"));
    ASSERT_TRUE(dev.waitPendingInput(5));
    SerialPort port;
    ASSERT_EQ(port.open(dev.path().c_str(), nullptr), 0);
    EXPECT_EQ(readAll(port), "early");
}

TEST_F(SerialPortOnPty, UntimedReadReturnsAtOnceWithWhatIsWaiting)
{
    char buf[16];
    const auto start = Clock::now();
    EXPECT_EQ(port.read(buf, sizeof buf), 0);
    EXPECT_LT(msSince(start), busyMarginMs);

    ASSERT_TRUE(dev.send("xyz"));
    ASSERT_TRUE(dev.waitPendingInput(3));
    EXPECT_EQ(port.read(buf, 0), 0);
    EXPECT_EQ(port.read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    EXPECT_EQ(port.read(buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(port.read(buf, sizeof buf), 0);
}

// The prompt reader's wait: after about its time on a silent line; at the byte's arrival when one
// byte is missing; with many missing, not before all but the last could have come at the line's rate
// (the bytes that came meanwhile are then there); with 1 for a hang-up (the read then says what
// happened) and -1 on a closed port. It takes nothing from the reads.
TEST_F(SerialPortOnPty, WaitForInputEndsAtTheLastByteMissingOrAfterItsTime)
{
    auto start = Clock::now();
    EXPECT_EQ(port.waitForInput(30, 1), 0);
    EXPECT_GE(msSince(start), 29.0);
    EXPECT_EQ(port.waitForInput(0, 1), 0);

    std::thread device(
        [this]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            dev.send("a");
        });
    start = Clock::now();
    int woken = port.waitForInput(2000, 1);
    double elapsed = msSince(start);
    device.join();
    EXPECT_EQ(woken, 1);
    EXPECT_GE(elapsed, 15.0);
    EXPECT_LT(elapsed, 1000.0) << "the byte, not the time, ended it";
    char buf[4];
    EXPECT_EQ(port.read(buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'a');

    // 41 bytes missing at 19200 baud: the last cannot come before 40 byte times (20.8 ms).
    ASSERT_TRUE(dev.send("b"));
    start = Clock::now();
    woken = port.waitForInput(2000, 41);
    elapsed = msSince(start);
    EXPECT_EQ(woken, 1);
    EXPECT_GE(elapsed, 20.0);
    EXPECT_LT(elapsed, 1000.0);
    EXPECT_EQ(port.read(buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'b');
    start = Clock::now();
    EXPECT_EQ(port.waitForInput(30, 255), 0);
    EXPECT_GE(msSince(start), 29.0);

    dev.hangUp();
    start = Clock::now();
    EXPECT_EQ(port.waitForInput(2000, 1), 1);
    EXPECT_LT(msSince(start), 1000.0);
    EXPECT_EQ(port.read(buf, sizeof buf), -1);
    port.close();
    EXPECT_EQ(port.waitForInput(1, 1), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::NotOpen, EBADF));
}

// The look at the bytes waiting takes none of them: the reads after it still get them all.
TEST_F(SerialPortOnPty, PendingInputCountsTheBytesWaitingWithoutTakingThem)
{
    EXPECT_EQ(port.pendingInput(), 0);
    ASSERT_TRUE(dev.send("hello"));
    ASSERT_TRUE(dev.waitPendingInput(5));
    EXPECT_EQ(port.pendingInput(), 5);
    EXPECT_EQ(port.pendingInput(), 5);
    char buf[8];
    EXPECT_EQ(port.read(buf, 2), 2);
    EXPECT_EQ(port.pendingInput(), 3);
    EXPECT_EQ(port.read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(port.pendingInput(), 0);
    port.close();
    EXPECT_EQ(port.pendingInput(), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::NotOpen, EBADF));
}

TEST_F(SerialPortOnPty, UntimedWriteReachesTheDevice)
{
    EXPECT_EQ(port.write("D", 1), 1);
    EXPECT_EQ(port.write("", 0), 0);
    EXPECT_EQ(dev.receive(1), "D");
}

// A hang-up must read as -1: with the line's usual setting it would read 0, exactly like "no data".
TEST_F(SerialPortOnPty, ADeviceThatHungUpReadsAsGoneNotAsEmpty)
{
    dev.hangUp();
    char buf[8];
    EXPECT_EQ(port.read(buf, sizeof buf), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
    // Each failing call gives its own reason; the one before is not simply kept.
    EXPECT_EQ(port.setBaudRate(12345), -1);
    EXPECT_EQ(port.write("D", 1), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
    EXPECT_EQ(port.setBaudRate(12345), -1);
    EXPECT_EQ(port.status(), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
    EXPECT_EQ(port.setBaudRate(12345), -1);
    EXPECT_EQ(timedRead(port, buf, sizeof buf, 1000), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
    EXPECT_EQ(port.setBaudRate(9600), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
    EXPECT_NE(port.isOpen(), 0); // still ours to close
    EXPECT_EQ(port.close(), 0);
}

TEST_F(SerialPortOnPty, TimedReadEndsWhenTheLastByteArrives)
{
    std::thread device(
        [this]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            dev.send("0123");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            dev.send("456789");
        });
    char buf[10];
    const auto start = Clock::now();
    const int n = timedRead(port, buf, 10, 2000);
    const double elapsed = msSince(start);
    device.join();
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_GE(elapsed, 25.0);
    EXPECT_LT(elapsed, 1000.0); // far below the 2 s time-out, with room for a busy machine
}

TEST_F(SerialPortOnPty, TimedReadReturnsThePartialCountOnceItsTimeHasPassed)
{
    for (unsigned int ms : {6u, 20u, 68u})
    {
        ASSERT_TRUE(dev.send("abc"));
        ASSERT_TRUE(dev.waitPendingInput(3));
        char buf[10];
        const auto start = Clock::now();
        const int n = timedRead(port, buf, 10, ms);
        const double elapsed = msSince(start);
        EXPECT_EQ(n, 3) << ms;
        EXPECT_GE(elapsed, ms) << ms;
        EXPECT_LT(elapsed, ms + busyMarginMs) << ms;
    }
}

TEST_F(SerialPortOnPty, TimedTransfersWithoutATimerDoOnlyWhatCanBeDoneAtOnce)
{
    ASSERT_TRUE(dev.send("ab"));
    ASSERT_TRUE(dev.waitPendingInput(2));
    char buf[10];
    int unwatched = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.readv(buf, 10, nullptr, true), 2);
    EXPECT_EQ(port.readv(buf, 10, &unwatched, true), 0);
    EXPECT_EQ(port.writev("xy", 2, nullptr, false), 2);
    EXPECT_LT(msSince(start), busyMarginMs);
    EXPECT_EQ(dev.receive(2), "xy");
}

TEST_F(SerialPortOnPty, TimedReadEndsEarlyWhenTheDeviceHangsUp)
{
    struct Case
    {
        const char* before; // what the device sends before it goes
        int firstResult;
    };
    const Case cases[] = {{"", -1}, {"abc", 3}};
    for (const Case& c : cases)
    {
        PtyDevice line;
        ASSERT_TRUE(line.ok());
        SerialPort linePort;
        ASSERT_EQ(linePort.open(line.path().c_str(), nullptr), 0);
        std::thread device(
            [&line, &c]
            {
                line.send(c.before);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                line.hangUp();
            });
        char buf[10];
        const auto start = Clock::now();
        const int n = timedRead(linePort, buf, 10, 3000);
        const double elapsed = msSince(start);
        device.join();
        EXPECT_EQ(n, c.firstResult) << c.before;
        EXPECT_LT(elapsed, 1000.0) << c.before; // no waiting out the time-out
        // Bytes that came first are kept; the loss shows at the next read.
        EXPECT_EQ(timedRead(linePort, buf, 10, 3000), -1) << c.before;
    }
}

TEST_F(SerialPortOnPty, TimedWriteReturnsThePartialCountWhenTheDeviceStopsTakingBytes)
{
    // Nobody reads the device side: the line's buffers fill up and the write has to stop at its time.
    const std::vector<char> block(1 << 20, 'w');
    const auto start = Clock::now();
    const int n = timedWrite(port, block.data(), static_cast<unsigned int>(block.size()), 40);
    const double elapsed = msSince(start);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(block.size()));
    EXPECT_GE(elapsed, 40.0);
    EXPECT_LT(elapsed, 40.0 + busyMarginMs);
    // What was counted did reach the device.
    EXPECT_EQ(dev.receive(static_cast<size_t>(n), 2000).size(), static_cast<size_t>(n));
}

// A pseudo-terminal keeps no error counters: the port says so rather than giving zeros, and a closed
// port refuses.
TEST_F(SerialPortOnPty, LineErrorsOfADriverWithoutCountersAreRefused)
{
    LineErrorCounts counts;
    counts.frame = 7;
    EXPECT_EQ(port.lineErrors(counts), -1);
    EXPECT_EQ(port.lastError().kind, PortFailure::Other);
    EXPECT_TRUE(port.lastError().systemCode == EINVAL || port.lastError().systemCode == ENOTTY)
        << port.lastError().systemCode;
    EXPECT_EQ(counts.frame, 7u) << "a refused reading leaves the counts alone";
    // The line works on, and a later open clears the reason.
    EXPECT_EQ(port.write("x", 1), 1);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.lineErrors(counts), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::NotOpen, EBADF));
}

namespace
{
// What the replaced system call hands out and what it was asked about.
serial_icounter_struct fedCounters;
int fedError = 0;
int askedFd = -1;

int fakeLineCounters(int fd, serial_icounter_struct* counts)
{
    askedFd = fd;
    if (fedError != 0)
    {
        errno = fedError;
        return -1;
    }
    *counts = fedCounters;
    return 0;
}

// The fake call for the test's length, the system's again afterwards.
struct FakeLineCounters
{
    FakeLineCounters() { replaceLineCounterCall(&fakeLineCounters); }
    ~FakeLineCounters() { replaceLineCounterCall(nullptr); }
};
} // namespace

// The driver's counters as a real driver gives them (through the replaced call): each kind in its own
// field, the same 32 bits a negative int of the kernel's struct carries, and a device gone while asked.
TEST_F(SerialPortOnPty, LineErrorsAreTheDriversCountersKindByKind)
{
    const FakeLineCounters fake;
    fedCounters = serial_icounter_struct{};
    fedCounters.frame = 3;
    fedCounters.overrun = 5;
    fedCounters.parity = 7;
    fedCounters.brk = 11;
    fedCounters.buf_overrun = -2; // 4294967294 counted by the kernel
    fedCounters.rx = 999;         // bytes, not errors: not taken
    fedError = 0;
    askedFd = -1;
    LineErrorCounts counts;
    ASSERT_EQ(port.lineErrors(counts), 0);
    EXPECT_GE(askedFd, 0);
    EXPECT_EQ(counts.frame, 3u);
    EXPECT_EQ(counts.overrun, 5u);
    EXPECT_EQ(counts.parity, 7u);
    EXPECT_EQ(counts.brk, 11u);
    EXPECT_EQ(counts.bufferOverrun, 4294967294u);
    // The difference over a run counts on across the wrap.
    LineErrorCounts later = counts;
    later.bufferOverrun = 1;
    later.frame = 4;
    const LineErrorCounts d = lineErrorsBetween(counts, later);
    EXPECT_EQ(d.bufferOverrun, 3u);
    EXPECT_EQ(d.frame, 1u);
    EXPECT_EQ(d.overrun + d.parity + d.brk, 0u);
    EXPECT_TRUE(anyLineErrors(d));
    EXPECT_FALSE(anyLineErrors(lineErrorsBetween(counts, counts)));

    fedError = EIO;
    EXPECT_EQ(port.lineErrors(counts), -1);
    EXPECT_TRUE(reportsFailure(port.lastError(), PortFailure::DeviceGone, EIO));
}
