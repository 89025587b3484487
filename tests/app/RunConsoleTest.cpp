// The live line goes to a terminal only, rewritten in place; what it says of the run so far.
#include "app/scripted/RunConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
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
    // 12.7 s is cut to 12, not rounded, but the rate uses the full time: 359 / 12.7 = 28.3 answers
    // per second.
    EXPECT_EQ(text,
              "12 s of 30 s | sent 361 | received 359 | dropped 2 | 28.3/s | median 34.09 ms, p99 36.00 ms");
    // While the port is gone (--reopen) the line says for how long so far.
    const RunProgress gone{14.2, 361, 359, 2, &last, true, 1.6};
    // The outage counts in the rate's time: 359 / 14.2 = 25.3, and 1.6 s gone is cut to 1.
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
            // The program side is the terminal; the master only reads back what was written to it.
            writeFd = ::open(::ptsname(readFd), O_RDWR | O_NOCTTY);
            termios raw = {};
            ASSERT_EQ(::tcgetattr(writeFd, &raw), 0);
            ::cfmakeraw(&raw);
            // Raw mode turns off output processing, so the master gets the bytes exactly as
            // written.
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
            // The inner scope destroys the console while its stream is still open, since the last
            // erase expected below comes after both progress calls.
            RunConsole console(out, 30000);
            console.progress(now);
            console.progress(now);
        }
        std::fclose(out);
        ::fcntl(readFd, F_SETFL, O_NONBLOCK);
        const std::string got = drain(readFd);
        ::close(readFd);
        const std::string line = "\r" + text + "\x1b[K";
        // Each call returns to column one, rewrites the text and erases any longer remainder.
        EXPECT_EQ(got, terminal ? line + line + "\r\x1b[K" : std::string());
    }
}
