#include "services/LogFileState.h"
#include "services/Logger.h"
#include "services/TextCodec.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogText.h"

#include <wx/log.h>
#include <wx/string.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

// How many lines carry the message after the stream target's time stamp ("hh:mm:ss: ").
int countMessage(const std::string& text, const std::string& message)
{
    int n = 0;
    for (const std::string& line : splitLines(text))
    {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && line.substr(colon + 2) == message)
            ++n;
    }
    return n;
}

std::string utf8(const wxString& s)
{
    return std::string(s.utf8_str());
}

} // namespace

TEST(LoggerTest, EveryMessageOnceInFileAndOnceOnConsole)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/run.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
            Logger::log(wxT("plain message"));
            Logger::log(wxT("count: %d, rate: %.1f Hz, hex: %02X"), 42, 29.54, 0xAB);
            Logger::closeLog();
        });
    ASSERT_EQ(child.exitCode, 0);
    const std::string file = readFile(logPath);

    for (const std::string& message :
         {std::string("Logger::initLog() Finished! - ") + logPath, std::string("plain message"),
          std::string("count: 42, rate: 29.5 Hz, hex: AB")})
    {
        EXPECT_EQ(countMessage(file, message), 1) << message << "\nfile:\n" << file;
        EXPECT_EQ(countMessage(child.stderrText, message), 1) << message << "\nstderr:\n" << child.stderrText;
    }
    // The stream target's own layout: a time stamp in front of every line.
    for (const std::string& line : splitLines(file))
        EXPECT_TRUE(hasLogStamp(line)) << line;
    EXPECT_EQ(splitLines(file).size(), 3u);
}

TEST(LoggerTest, StringArgumentsAreWrittenVerbatim)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/100% sure %s %n.txt";
    // Wide text with percent signs, a conversion-looking sequence and characters beyond ASCII.
    const wxString outside = wxString::FromUTF8("50% of %d %s %n Zündung €");
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
            Logger::log(wxT("Open serial port: %s"), outside.wc_str());
            Logger::log(wxT("%s|%s"), wxT("a"), wxT("b"));
        });
    ASSERT_EQ(child.exitCode, 0);
    const std::string file = readFile(logPath);
    EXPECT_EQ(countMessage(file, "Open serial port: " + utf8(outside)), 1) << file;
    EXPECT_EQ(countMessage(file, "a|b"), 1) << file;
    EXPECT_EQ(countMessage(file, "Logger::initLog() Finished! - " + logPath), 1) << file;
    EXPECT_EQ(countMessage(child.stderrText, "Open serial port: " + utf8(outside)), 1) << child.stderrText;
}

TEST(LoggerTest, AfterCloseLogMessagesGoToTheFileOnly)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/run.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
            Logger::log(wxT("before close"));
            Logger::closeLog();
            Logger::log(wxT("after close"));
            // A second close finds the file target active and changes nothing.
            Logger::closeLog();
            Logger::log(wxT("after second close"));
        });
    ASSERT_EQ(child.exitCode, 0);
    const std::string file = readFile(logPath);
    EXPECT_EQ(countMessage(file, "before close"), 1);
    EXPECT_EQ(countMessage(file, "after close"), 1);
    EXPECT_EQ(countMessage(file, "after second close"), 1);
    EXPECT_EQ(countMessage(child.stderrText, "before close"), 1);
    EXPECT_EQ(countMessage(child.stderrText, "after close"), 0);
    EXPECT_EQ(countMessage(child.stderrText, "after second close"), 0);
}

TEST(LoggerTest, UncreatableLogFileWarnsOnceAndLogsToConsoleOnce)
{
    TempDir tmp;
    const std::string badPath = tmp.path() + "/missing-dir/run.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(badPath));
            Logger::log(wxT("still reported"));
            Logger::closeLog();
            Logger::log(wxT("after close goes nowhere"));
        });
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(countMessage(child.stderrText, "still reported"), 1) << child.stderrText;
    // No "Finished!" for a file that does not exist; the warning gives the system's reason.
    EXPECT_EQ(child.stderrText.find("Finished!"), std::string::npos) << child.stderrText;
    EXPECT_EQ(countMessage(child.stderrText,
                           "Warning: Cannot create log file: " + badPath + ": No such file or directory"),
              1)
        << child.stderrText;
    EXPECT_EQ(countMessage(child.stderrText, "after close goes nowhere"), 0) << child.stderrText;
    int warnings = 0;
    for (const std::string& line : splitLines(child.stderrText))
        if (line.find("Warning: ") != std::string::npos && line.find(badPath) != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1) << child.stderrText;
    EXPECT_EQ(readFile(badPath), "");
}

TEST(LoggerTest, ExistingLogFileIsEmptied)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/run.txt";
    {
        FILE* f = fopen(logPath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("old content\n", f);
        fclose(f);
    }
    const ChildResult child = runInChild([&] { Logger::initLog(wxString::FromUTF8(logPath)); });
    ASSERT_EQ(child.exitCode, 0);
    const std::string file = readFile(logPath);
    EXPECT_EQ(file.find("old content"), std::string::npos) << file;
    EXPECT_EQ(splitLines(file).size(), 1u) << file;
}

// /dev/full and file names in any bytes are POSIX ones; the Windows program's wide paths are tested end to
// end (tests/app/WindowsRunTest.cpp).
#ifndef _WIN32
// A log file that stops taking what is written (a full disk): the console still gets every message, and
// one warning names the file and the system's reason.
TEST(LoggerTest, FullLogFileWarnsOnceOnTheConsoleWhichKeepsEveryMessage)
{
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxT("/dev/full"));
            for (int i = 0; i < 3; ++i)
                Logger::log(wxT("message %d"), i);
            Logger::closeLog();
        });
    ASSERT_EQ(child.exitCode, 0);
    for (const char* message : {"message 0", "message 1", "message 2"})
        EXPECT_EQ(countMessage(child.stderrText, message), 1) << child.stderrText;
    EXPECT_EQ(
        countMessage(child.stderrText, "Warning: Cannot write log file /dev/full: No space left on device"),
        1)
        << child.stderrText;
    EXPECT_EQ(splitLines(child.stderrText).size(), 5u) << child.stderrText;
}

// A disk that fills in the middle of a message and frees again: the file keeps only whole messages (the
// one cut is taken off again) and takes none after it, so no message continues a cut one; the console has
// them all, and the log's state names the reason. A file size limit stands in for the full disk: the
// system takes the part of a write that fits, then nothing.
TEST(LoggerTest, AFileThatFillsEndsAtItsLastWholeMessageAndTakesNoneAfterIt)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/run.txt";
    // A multi-line message (a table's rows) and one-line messages, as a run's log has them.
    const struct Case
    {
        const char* name;
        rlim_t limit; // bytes the "disk" takes
    } cases[] = {{"cut in a one-line message", 300}, {"cut in the rows of a table", 700}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ChildResult child = runInChild(
            [&]
            {
                // The console goes into a pipe, which the limit does not bound, and out once it is lifted.
                int console[2];
                const int stderrCopy = ::dup(2);
                if (::pipe(console) != 0 || stderrCopy < 0 || ::dup2(console[1], 2) < 0)
                    std::exit(4);
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                const rlimit full{c.limit, limit.rlim_max};
                ::setrlimit(RLIMIT_FSIZE, &full);
                Logger::initLog(wxString::FromUTF8(logPath));
                for (int i = 0; i < 8; ++i)
                    Logger::log(wxT("interval %d: t %d.0001 s, sent 10, received 10"), i, i);
                wxString table = wxT("Empty read result:\n");
                for (int row = 0; row < 40; ++row)
                    table += wxString::Format(wxT("%d;%d\n"), row, 6788 + row);
                Logger::logLine(0, table.Left(table.size() - 1));
                // The disk frees again: nothing more reaches the file all the same.
                ::setrlimit(RLIMIT_FSIZE, &limit);
                Logger::log(wxT("after the gap"));
                const int status = logFileFailure() == EFBIG ? 0 : 3;
                Logger::closeLog();
                ::close(console[1]);
                ::close(2);
                char buffer[4096];
                for (ssize_t n; (n = ::read(console[0], buffer, sizeof buffer)) > 0;)
                    if (::write(stderrCopy, buffer, static_cast<std::size_t>(n)) != n)
                        std::exit(5);
                std::exit(status);
            });
        EXPECT_EQ(child.exitCode, 0) << "logFileFailure() names the reason";
        const std::string file = readFile(logPath);
        ASSERT_FALSE(file.empty());
        EXPECT_LE(file.size(), c.limit);
        EXPECT_EQ(file.back(), '\n') << file;
        // What the file has is the start of what the console has, message by message.
        const std::size_t start = child.stderrText.find(file.substr(10));
        EXPECT_NE(start, std::string::npos) << file;
        // A table is there with all its rows or not at all.
        if (file.find("Empty read result:") != std::string::npos)
        {
            EXPECT_NE(file.find("\n39;6827\n"), std::string::npos) << file;
        }
        EXPECT_EQ(file.find("after the gap"), std::string::npos) << file;
        EXPECT_EQ(countMessage(child.stderrText, "after the gap"), 1) << child.stderrText;
        EXPECT_EQ(
            countMessage(child.stderrText, "Warning: Cannot write log file " + logPath + ": File too large"),
            1)
            << child.stderrText;
    }
}

// Paths are bytes: a folder named in UTF-8, or in bytes that are no UTF-8 at all, is found as it is named,
// and the start-up line shows the name with its bytes unchanged.
TEST(LoggerTest, PathBytesReachTheFileSystemAndTheLogUnchanged)
{
    TempDir tmp;
    for (const std::string folder : {"d\xC3\xB6r \xE2\x82\xAC", "latin1 \xE9t\xE9", "mixed \xC3\xB6\xFF"})
    {
        const std::string dir = tmp.path() + "/" + folder;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        const std::string logPath = dir + "/run.txt";
        const ChildResult child = runInChild(
            [&]
            {
                Logger::initLog(wxString(logPath.c_str(), TextCodec::conv()));
                Logger::closeLog();
            });
        ASSERT_EQ(child.exitCode, 0);
        const std::string startLine = "Logger::initLog() Finished! - " + logPath;
        EXPECT_EQ(countMessage(readFile(logPath), startLine), 1) << folder;
        EXPECT_EQ(countMessage(child.stderrText, startLine), 1) << child.stderrText;
    }
}
#endif
