// The live line goes to a terminal only, rewritten in place; what it says of the run so far.
#include "app/scripted/RunConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Ends on 0 or on an error alike: an empty pipe whose writer is closed gives 0, while a
// non-blocking descriptor with nothing left gives -1.
std::string drain(int fd)
{
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}
} // namespace

TEST(RunConsoleTest, TheLiveLineIsForATerminalOnly)
{
    IntervalRecord last;
    last.received = 29;
    last.medianMs = 34.09;
    last.p99Ms = 36.0;
    const RunProgress now{12.7, 361, 359, 2, &last, false, 0.0};
    const std::string text = RunConsole::liveText(now, 30000);
    EXPECT_EQ(text,
              "12 s of 30 s | sent 361 | received 359 | dropped 2 | 28.3/s | median 34.09 ms, p99 36.00 ms");
    // While the port is gone (--reopen) the line says for how long so far.
    const RunProgress gone{14.2, 361, 359, 2, &last, true, 1.6};
    EXPECT_EQ(RunConsole::liveText(gone, 30000),
              "14 s of 30 s | sent 361 | received 359 | dropped 2 | 25.3/s | "
              "median 34.09 ms, p99 36.00 ms | port gone for 1 s");

    for (const bool terminal : {true, false})
    {
        SCOPED_TRACE(terminal ? "pseudo-terminal" : "pipe");
        int readFd = -1, writeFd = -1;
        if (terminal)
        {
            readFd = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(readFd, 0);
            ASSERT_EQ(::grantpt(readFd), 0);
            ASSERT_EQ(::unlockpt(readFd), 0);
            writeFd = ::open(::ptsname(readFd), O_RDWR | O_NOCTTY);
            termios raw = {};
            ASSERT_EQ(::tcgetattr(writeFd, &raw), 0);
            ::cfmakeraw(&raw);
            ASSERT_EQ(::tcsetattr(writeFd, TCSANOW, &raw), 0);
        }
        else
        {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            readFd = fds[0];
            writeFd = fds[1];
        }
        ASSERT_GE(writeFd, 0);
        std::FILE* out = ::fdopen(writeFd, "w");
        {
            RunConsole console(out, 30000);
            console.progress(now);
            console.progress(now);
        }
        std::fclose(out);
        ::fcntl(readFd, F_SETFL, O_NONBLOCK);
        const std::string got = drain(readFd);
        ::close(readFd);
        // No escape sequences (a console that does not take them shows them): the line goes away as
        // blanks over it.
        const std::string line = "\r" + text;
        EXPECT_EQ(got, terminal ? line + line + "\r" + std::string(text.size(), ' ') + "\r" : std::string());
    }
}

// In a terminal of any width the live line takes one row at most: the parts that say least go first (the
// last interval's times, then the rate, then what was sent), the outage in progress stays; a shorter line
// that follows a longer one blanks what that one left.
TEST(RunConsoleTest, TheLiveLineFitsTheTerminalsWidth)
{
    IntervalRecord last;
    last.received = 29;
    last.medianMs = 34.09;
    last.p99Ms = 36.0;
    const RunProgress gone{1514.2, 43361, 43359, 2, &last, true, 361.6};
    const struct
    {
        int columns;
        const char* text;
    } cases[] = {
        {0, "1514 s of 86400 s | sent 43361 | received 43359 | dropped 2 | 28.6/s | median 34.09 ms, p99 "
            "36.00 ms | port gone for 361 s"},
        {100, "1514 s of 86400 s | sent 43361 | received 43359 | dropped 2 | 28.6/s | port gone for 361 s"},
        {80, "1514 s of 86400 s | received 43359 | dropped 2 | 28.6/s | port gone for 361 s"},
        {72, "1514 s of 86400 s | received 43359 | dropped 2 | port gone for 361 s"},
        {40, "1514 s of 86400 s | port gone for 361 s"},
        {12, "1514 s of 8"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.columns);
        const std::string text = RunConsole::liveText(gone, 86400000, c.columns);
        EXPECT_EQ(text, c.text);
        if (c.columns != 0)
        {
            EXPECT_LT(text.size(), static_cast<std::size_t>(c.columns));
        }
    }

    // A pseudo-terminal of 70 columns, the line drawn long and then short.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw = {};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    winsize size{};
    size.ws_col = 70;
    size.ws_row = 24;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    std::FILE* out = ::fdopen(slave, "w");
    const RunProgress early{2.0, 60, 59, 1, nullptr, false, 0.0};
    {
        RunConsole console(out, 86400000);
        console.progress(gone);
        console.progress(early);
    }
    std::fclose(out);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string got = drain(master);
    ::close(master);
    const std::string longLine = RunConsole::liveText(gone, 86400000, 70);
    const std::string shortLine = RunConsole::liveText(early, 86400000, 70);
    ASSERT_LT(shortLine.size(), longLine.size());
    EXPECT_EQ(got, "\r" + longLine + "\r" + shortLine + std::string(longLine.size() - shortLine.size(), ' ') +
                       "\r" + shortLine + "\r" + std::string(shortLine.size(), ' ') + "\r");
}

// The result lines fit 80 columns with the largest figures a run gives: a long line goes on, indented, at a
// heading's colon or after its last comma; only the log's path, which must stay whole, may be longer.
TEST(RunConsoleTest, TheResultLinesFitEightyColumns)
{
    RunRecord record;
    record.end = RunEnd::Completed;
    record.requestsSent = 4294967295u;
    record.elapsedSeconds = 86400.0;
    record.result.receivedPacketCount = 4294967000u;
    record.result.droppedPacketCount = 295;
    record.result.packetPerSec = 12345.6;
    for (const uint64_t us : {1234567u, 2345678u, 99999999u})
        record.answerTimes.add(us, 0, 0);
    record.outages.push_back({12.5, 3600.25, "No such file or directory", false});
    LinkFigures link;
    link.baudRate = 115200;
    link.ofWireLimit = 28.053;
    link.wireLimitApplies = false;
    const std::string log = "/home/someone/with a rather long folder name/serialtest/logs/"
                            "serialtest-2027.01.01-04.44.46.txt";
    const std::string text = RunConsole::resultText(record, link, log);
    EXPECT_NE(text.find("the port does not pace bytes like a serial line,\n  so the share"),
              std::string::npos)
        << text;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    {
        const std::string line = text.substr(start, end - start);
        if (line.rfind("log: ", 0) != 0)
        {
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
    EXPECT_NE(text.find("log: " + log + "\n"), std::string::npos) << "the path whole: " << text;
    EXPECT_EQ(
        RunConsole::fitLines("verdict: FAIL: p99 40.04 ms > 40 ms; rate 24.98 answers/s < 25 answers/s; "
                             "dropped 12 > 10\n"),
        "verdict: FAIL: p99 40.04 ms > 40 ms; rate 24.98 answers/s < 25 answers/s;\n"
        "  dropped 12 > 10\n");
}
