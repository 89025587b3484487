/*
 * Checks how the text of a run's log becomes a series of figures for the chart, and with which
 * message a damaged log is refused. Most cases start from a complete log held as a list of lines;
 * small edits change, remove or add single lines, the list is joined to one text and handed to the
 * parser. Compared are then the fields of the series, or the file, line and words of the error.
 * Because edits and expected errors name lines by number, adding a line to a base log shifts the
 * numbers in the cases built on it.
 */
#include "chart/RunLogReader.h"
#include "chart/LatencyHistogram.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{

const std::string logName = "serialtest-2026.12.15-10.38.16.txt";

// A log as serialtest writes it, one entry per line (the rows of the table unstamped), so that cases
// can change single lines and know their numbers.
std::vector<std::string> goodLines()
{
    // The figures agree with each other, and cases rely on it: four table rows for a
    // realtimeLength of 4, 58 received and 2 dropped for 60 samples, 232 bytes read for 58 answers
    // of 4 bytes. The last row holds 4294967295, the largest count that fits 32 bits, so the plain
    // log also tests that edge.
    return {
        "10:38:16: Logger::initLog() Finished! - /opt/serialtest/" + logName, // 1
        "10:38:16: Open serial port: /dev/ttyUSB0",                           // 2
        "10:38:16: runSerialTest clear serial buff read: 0",                  // 3
        "10:38:19: Empty read result:",                                       // 4
        "10:38:19: 0;94",                                                     // 5
        "1;26",                                                               // 6
        "2;31",                                                               // 7
        "3;4294967295",                                                       // 8
        "10:38:19: TEST PARAMS",                                              // 9
        "10:38:19: \tport: /dev/ttyUSB0",                                     // 10
        "10:38:19: \tsampleCount: 60",                                        // 11
        "10:38:19: \tinterWriteDelay: 0",                                     // 12
        "10:38:19: \treadByteTimeout: 64",                                    // 13
        "10:38:19: \trealtimeLength: 4",                                      // 14
        "10:38:19: \trealtimeCommand: D",                                     // 15
        "10:38:19: TEST RESULT",                                              // 16
        "10:38:19: \tdropped RT packet count: 2",                             // 17
        "10:38:19: \treceived RT packet count: 58",                           // 18
        "10:38:19: \tsum of empty read: 180",                                 // 19
        "10:38:19: \tsum of read bytes: 232",                                 // 20
        "10:38:19: \tpacketPerSec: 28.9 Hz",                                  // 21
        "10:38:19: Test finished! Press ENTER to exit!",                      // 22
    };
}

// Puts the end after the last line too, so the text ends on a whole line. With an empty end all
// lines would run into one; the case that wants no final line end therefore builds its text
// itself.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

using Edit = std::function<void(std::vector<std::string>&)>;

// Line numbers in the edits start at 1, as in the error messages, hence the - 1. The text is
// captured by value, since the edit runs after the argument is gone. Nothing checks the range: the
// number must be that of an existing line.
Edit setLine(std::size_t number, const std::string& text)
{
    return [=](std::vector<std::string>& lines) { lines[number - 1] = text; };
}

// Removes both ends of the range and what lies between: 5 to 8 takes away the four table rows.
// Later lines move up, so edits that follow in the same case must use the new numbers; after 5 to
// 8 and one inserted line, realtimeLength stands at 11 instead of 14.
Edit eraseLines(std::size_t first, std::size_t last)
{
    return [=](std::vector<std::string>& lines)
    { lines.erase(lines.begin() + first - 1, lines.begin() + last); };
}

// The new text takes the given number and the rest moves down; one past the last line appends. Of
// two inserts at the same place the later one ends up on top. A text with a line end inside is one
// entry here but two lines for the parser.
Edit insertLine(std::size_t before, const std::string& text)
{
    return [=](std::vector<std::string>& lines) { lines.insert(lines.begin() + before - 1, text); };
}

struct GoodCase
{
    const char* name;
    std::vector<Edit> edits;
    std::string fileName;
    std::string lineEnd;
    // What the series must hold; the table and counters unless changed are those of goodLines().
    std::string port;
    // Date and time where the file name gives both, the time of the first stamp alone where it
    // does not. Compared only when port is not empty.
    std::string startTime;
    std::vector<uint32_t> table;
    double rate;
    uint32_t dropped = 2;
    uint32_t received = 58;
};

} // namespace

// Variations a complete log may show without being damaged. Precedence matters in some: the file
// name's time goes before the stamps, and the port of the parameter report before that of the
// opening message. Counters written as negative numbers are taken modulo 2^32, so -2147483648
// reads as 2147483648 and -1 as 4294967295.
TEST(RunLogReader, ReadsTheLogsOfCompleteRuns)
{
    const std::vector<uint32_t> table = {94, 26, 31, 4294967295u};
    const std::vector<GoodCase> cases = {
        {"as written", {}, logName, "\n", "/dev/ttyUSB0", "2026-12-15 10:38:16", table, 28.9},
        {"CRLF line ends", {}, logName, "\r\n", "/dev/ttyUSB0", "2026-12-15 10:38:16", table, 28.9},
        {"a taken name's counter, a directory in front",
         {},
         "logs/x/serialtest-2026.12.15-10.38.16-12.txt",
         "\n",
         "/dev/ttyUSB0",
         "2026-12-15 10:38:16",
         table,
         28.9},
        {"renamed file: the first stamp gives the time",
         {},
         "run.log",
         "\n",
         "/dev/ttyUSB0",
         "10:38:16",
         table,
         28.9},
        {"name almost of the form",
         {},
         "serialtest-2026.12.15-10.38.16-.txt",
         "\n",
         "/dev/ttyUSB0",
         "10:38:16",
         table,
         28.9},
        {"error lines and other messages on the way",
         {insertLine(4, "10:38:17: error"), insertLine(4, "10:38:17: something\nunstamped")},
         logName,
         "\n",
         "/dev/ttyUSB0",
         "2026-12-15 10:38:16",
         table,
         28.9},
        {"port of any bytes; the report's name wins over the opening message",
         {setLine(10, "10:38:19: \tport: COM3 <&> \"Caf\xc3\xa9\" \xff")},
         logName,
         "\n",
         "COM3 <&> \"Caf\xc3\xa9\" \xff",
         "2026-12-15 10:38:16",
         table,
         28.9},
        {"a run with answers of no bytes",
         {eraseLines(5, 8), insertLine(5, "10:38:19: "), setLine(11, "10:38:19: \trealtimeLength: 0")},
         logName,
         "\n",
         "/dev/ttyUSB0",
         "2026-12-15 10:38:16",
         {},
         28.9},
        {"counters from 2^31 up as earlier versions wrote them (signed)",
         {setLine(17, "10:38:19: \tdropped RT packet count: -2147483648"),
          setLine(18, "10:38:19: \treceived RT packet count: -1")},
         logName,
         "\n",
         "",
         "",
         table,
         28.9,
         2147483648u,
         4294967295u},
        {"no final line end",
         {setLine(22, "10:38:19: Test finished! Press ENTER to exit!")},
         logName,
         "",
         "",
         "",
         table,
         28.9},
    };
    for (const GoodCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = goodLines();
        for (const Edit& edit : c.edits)
            edit(lines);
        std::string text = joined(lines, c.lineEnd);
        // The last line is whole here, only without its line end, and must be accepted; a last
        // line broken off in the middle is refused in a later test.
        if (c.lineEnd.empty()) // every line end but the last
            text = joined(std::vector<std::string>(lines.begin(), lines.end() - 1)) + lines.back();
        RunSeries series;
        std::string error;
        ASSERT_TRUE(parseRunLog(text, c.fileName, series, error)) << error;
        if (!c.port.empty())
        {
            EXPECT_EQ(series.port, c.port);
            EXPECT_EQ(series.startTime, c.startTime);
        }
        EXPECT_EQ(series.emptyReads, c.table);
        EXPECT_EQ(series.dropped, c.dropped);
        EXPECT_EQ(series.received, c.received);
        EXPECT_EQ(series.answersPerSecond, c.rate);
    }
}

// A scripted run's log has a LINK section after its result report (and an answer-time report): the
// line speed, the reader and the share of the wire limit go into the series; without one they stay
// unknown.
TEST(RunLogReader, ReadsTheLinkSectionOfAScriptedRun)
{
    std::vector<std::string> lines = goodLines();
    lines.insert(lines.begin() + 21,
                 {"10:38:19: LINK", "10:38:19: \tbaudRate: 115200", "10:38:19: \treader: prompt",
                  "10:38:19: \twireLimitPerSec: 177.231", "10:38:19: \tofWireLimit: 0.9725",
                  "10:38:19: ANSWER TIME", "10:38:19: \tcount: 58"});
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
    EXPECT_EQ(series.baudRate, 115200);
    EXPECT_EQ(series.reader, "prompt");
    EXPECT_DOUBLE_EQ(series.ofWireLimit, 0.9725);
    EXPECT_EQ(series.received, 58u);

    // A log without the section is of a run at 19200 baud, the only rate there was before.
    ASSERT_TRUE(parseRunLog(joined(goodLines()), logName, series, error)) << error;
    // The same series object is filled a second time, so this also shows that the 115200 and the
    // reader of the log before are not left behind.
    EXPECT_EQ(series.baudRate, 19200);
    EXPECT_EQ(series.reader, "");
    EXPECT_LT(series.ofWireLimit, 0.0);

    lines[25] = "10:38:19: \tofWireLimit: most";
    EXPECT_FALSE(parseRunLog(joined(lines), "run.txt", series, error));
    EXPECT_EQ(error, "run.txt:26: \"ofWireLimit\" is not a share: \"most\"");
}

// The LINK section's counts of keeping in step (logs from before them have none): read into the series,
// and a value that is none of them refused with its line.
TEST(RunLogReader, ReadsTheCountsOfKeepingInStep)
{
    const std::vector<std::string> link = {"10:38:19: LINK",
                                           "10:38:19: \tbaudRate: 19200",
                                           "10:38:19: \treader: prompt",
                                           "10:38:19: \tofWireLimit: 0.7305",
                                           "10:38:19: \tresync: on",
                                           "10:38:19: \toutOfStep: 9",
                                           "10:38:19: \tdiscardedBytes: 288",
                                           "10:38:19: \tlateAnswers: 9",
                                           "10:38:19: \tlongestLateMs: 39.709",
                                           "10:38:19: \tquietEmptyReads: 386"};
    std::vector<std::string> lines = goodLines();
    lines.insert(lines.begin() + 21, link.begin(), link.end());
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
    EXPECT_TRUE(series.stepCounted);
    EXPECT_TRUE(series.resync);
    EXPECT_EQ(series.outOfStep, 9u);
    EXPECT_EQ(series.discardedBytes, 288u);
    EXPECT_EQ(series.lateAnswers, 9u);
    EXPECT_DOUBLE_EQ(series.longestLateMs, 39.709);

    // The log stays valid with resync off, and the broken cases copy this list, so each of them
    // holds exactly one fault.
    lines[25] = "10:38:19: \tresync: off";
    ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
    EXPECT_FALSE(series.resync);
    ASSERT_TRUE(parseRunLog(joined(goodLines()), logName, series, error)) << error;
    EXPECT_FALSE(series.stepCounted);

    struct Bad
    {
        std::size_t line;
        const char* text;
        const char* error;
    };
    for (const Bad& bad :
         {Bad{25, "\tresync: maybe", "run.txt:26: \"resync\" is neither on nor off: \"maybe\""},
          Bad{26, "\toutOfStep: -x", "run.txt:27: \"outOfStep\" is not a count of 32 bits: \"-x\""},
          Bad{29, "\tlongestLateMs: long", "run.txt:30: \"longestLateMs\" is not a time in ms: \"long\""}})
    {
        std::vector<std::string> broken = lines;
        broken[bad.line] = std::string("10:38:19: ") + bad.text;
        EXPECT_FALSE(parseRunLog(joined(broken), "run.txt", series, error)) << bad.text;
        EXPECT_EQ(error, bad.error);
    }
}

// Uses readRunLog, so opening and reading the file is covered too, which the cases on text leave
// out. The eight table rows also show a table of another length than the four rows of goodLines().
TEST(RunLogReader, ReadsARealLogFromItsFile)
{
    const std::string path = std::string(CHART_TEST_DATA) + "/serialtest-2026.12.15-10.47.45.txt";
    RunSeries series;
    std::string error;
    ASSERT_TRUE(readRunLog(path, series, error)) << error;
    EXPECT_EQ(series.port, "/dev/pts/0");
    EXPECT_EQ(series.startTime, "2026-12-15 10:47:45");
    EXPECT_EQ(series.emptyReads, (std::vector<uint32_t>{36, 2, 14, 5, 3, 115, 19, 9}));
    EXPECT_EQ(series.received, 20u);
    EXPECT_EQ(series.dropped, 0u);
    EXPECT_DOUBLE_EQ(series.answersPerSecond, 83.3);
    EXPECT_EQ(series.logName, "serialtest-2026.12.15-10.47.45.txt");
    EXPECT_FALSE(series.interrupted);

    // The same run ended by Ctrl-C is marked so.
    std::string text = readFile(path);
    // Steps back from the title to the start of its line: the stamp "HH:MM:SS: " is 10 characters.
    // The same 10 characters are then copied in front of the new message, so that it lands as a
    // stamped line of its own just before the table.
    const std::string::size_type table = text.find("Empty read result:") - 10;
    text.insert(table, text.substr(table, 10) + "Run interrupted: 20 of 300 requests sent\n");
    ASSERT_TRUE(parseRunLog(text, "logs/serialtest-2026.12.15-10.47.45-1.txt", series, error)) << error;
    EXPECT_TRUE(series.interrupted);
    EXPECT_EQ(series.logName, "serialtest-2026.12.15-10.47.45-1.txt");
    EXPECT_EQ(series.received, 20u);
}

namespace
{

struct BadCase
{
    const char* name;
    std::vector<Edit> edits;
    // The number the message must name, counted after the edits. For a missing report field it is
    // the title of the section that lacks it, for a log without a table the last line.
    std::size_t line;
    std::string says;
};

} // namespace

TEST(RunLogReader, RefusesBadLogsNamingFileAndLine)
{
    const std::vector<BadCase> cases = {
        {"duplicate position", {setLine(7, "1;31")}, 7, "position \"1\" where 2 was expected"},
        {"missing position",
         {eraseLines(6, 6), setLine(13, "10:38:19: \trealtimeLength: 3")},
         6,
         "position \"2\" where 1 was expected"},
        {"positions not from 0", {setLine(5, "10:38:19: 1;94")}, 5, "position \"1\" where 0 was expected"},
        {"count above 32 bits", {setLine(8, "3;4294967296")}, 8, "count \"4294967296\" is out of range"},
        {"position above 32 bits", {setLine(8, "99999999999;1")}, 8, "where 3 was expected"},
        {"row with a sign", {setLine(6, "1;-26")}, 6, "row \"1;-26\" of the empty-read table is not"},
        {"row with three fields", {setLine(6, "1;26;3")}, 6, "is not \"position;count\""},
        {"row with blanks", {setLine(6, "1; 26")}, 6, "is not \"position;count\""},
        {"command bytes that are no hex",
         {insertLine(16, "10:38:19: \trealtimeCommandHex: 4g")},
         16,
         "\"realtimeCommandHex\" is not bytes in hex: \"4g\""},
        {"row with leading zeros", {setLine(6, "01;26")}, 6, "is not \"position;count\""},
        {"empty row", {setLine(6, "")}, 6, "is not \"position;count\""},
        {"table shorter than the answers", {eraseLines(8, 8)}, 7, "has 3 rows, but the run's answer length"},
        {"a second table",
         {insertLine(9, "10:38:19: Empty read result:"), insertLine(10, "10:38:19: 0;1")},
         9,
         "a second empty-read table (the first is at line 4)"},
        {"the port could not be opened",
         {eraseLines(3, 22), setLine(2, "10:38:16: Cannot open serial port: /dev/ttyUSB7"),
          insertLine(3, "10:38:16: Test finished! Press ENTER to exit!")},
         3,
         "no empty-read table: the run did not take place (Cannot open serial port: /dev/ttyUSB7)"},
        {"answers too long to serve",
         {eraseLines(3, 22),
          insertLine(3, "10:38:16: RT bytes too large: 70000, the largest accepted is 65536")},
         3,
         "did not take place (RT bytes too large: 70000"},
        {"no answer length", {eraseLines(14, 14)}, 9, "no \"realtimeLength\""},
        {"no dropped count", {eraseLines(17, 17)}, 16, "no \"dropped RT packet count\""},
        {"no rate", {eraseLines(21, 21)}, 16, "no \"packetPerSec\""},
        {"rate that is no number",
         {setLine(21, "10:38:19: \tpacketPerSec: fast Hz")},
         21,
         "\"packetPerSec\" is not a rate in Hz: \"fast Hz\""},
        {"rate without its unit", {setLine(21, "10:38:19: \tpacketPerSec: 28.9")}, 21, "not a rate in Hz"},
        // Rates and times no run writes: drawn as written they would stretch or break the chart.
        {"a rate that is no number",
         {setLine(21, "10:38:19: \tpacketPerSec: nan Hz")},
         21,
         "not a rate in Hz"},
        {"an endless rate", {setLine(21, "10:38:19: \tpacketPerSec: inf Hz")}, 21, "not a rate in Hz"},
        {"a negative rate", {setLine(21, "10:38:19: \tpacketPerSec: -20.7 Hz")}, 21, "not a rate in Hz"},
        {"an outage before the run",
         {insertLine(4, "10:38:17: Serial port gone at -1000000000.000 s: unplugged; opening it again")},
         4,
         "the port's time \"Serial port gone at -1000000000.000 s"},
        {"an outage of no length",
         {insertLine(4, "10:38:17: Serial port gone at 1.000 s: unplugged; opening it again"),
          insertLine(5, "10:38:18: Serial port back after nan s (gone at 1.000 s: unplugged)")},
         5,
         "is not seconds as a run writes them"},
        {"an interval that ends before the one before",
         {insertLine(4, "10:38:17: interval 1: t 1.000 s, sent 1, received 1, dropped 0, min 1.000 ms, "
                        "median 1.000 ms, p99 1.000 ms, max 1.000 ms, empty reads 0, line errors 0"),
          insertLine(5, "10:38:18: interval 2: t 0.500 s, sent 0, received 0, dropped 0, empty reads 0, "
                        "line errors 0")},
         5,
         "ends before the interval before it"},
        {"negative count beyond what 32 bits written signed show",
         {setLine(17, "10:38:19: \tdropped RT packet count: -2147483649")},
         17,
         "\"dropped RT packet count\" is not a count of 32 bits: \"-2147483649\""},
        {"negative zero", {setLine(17, "10:38:19: \tdropped RT packet count: -0")}, 17, "is not a count"},
        {"count above 32 bits in a report",
         {setLine(18, "10:38:19: \treceived RT packet count: 4294967296")},
         18,
         "is not a count of 32 bits"},
        {"not a serialtest log", {setLine(1, "[Desktop Entry]")}, 1, "not a serialtest log"},
        {"text after the title", {insertLine(5, "0;1")}, 5, "unexpected text after \"Empty read result:\""},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = goodLines();
        for (const Edit& edit : c.edits)
            edit(lines);
        RunSeries series;
        // A marker to prove that a refused log leaves the caller's series as it was. A parser that
        // filled the series as it went along would have put the log's own port here before it met
        // the fault.
        series.port = "untouched";
        std::string error;
        EXPECT_FALSE(parseRunLog(joined(lines), "logs/run.txt", series, error));
        EXPECT_EQ(error.rfind("logs/run.txt:" + std::to_string(c.line) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(series.port, "untouched");
    }
}

TEST(RunLogReader, RefusesWhatIsNoLogAtAll)
{
    std::string garbage;
    // 7919 is odd, so 256 steps in a row go through each byte value once; the 4096 bytes hold
    // every value 16 times, among them NUL, line ends and bytes that are not UTF-8.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    const struct
    {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"empty file", "", "logs/run.txt:1: the file is empty"},
        {"binary garbage", garbage, "logs/run.txt:1: not a serialtest log"},
        {"NUL bytes", std::string(100, '\0'), "logs/run.txt:1: not a serialtest log"},
        {"only line ends", "\n\n\n", "logs/run.txt:1: not a serialtest log"},
        {"stamped lines but no run", "10:00:00: hello\n10:00:01: world\n",
         "logs/run.txt:2: no empty-read table"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunSeries series;
        std::string error;
        EXPECT_FALSE(parseRunLog(c.text, "logs/run.txt", series, error));
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    }
}

// In the first two cases the failure comes before any line is read, so the message has the path
// and the reason but no line number. The last file can be opened and is refused by its content,
// with a line number again.
TEST(RunLogReader, FilesThatCannotBeReadAreNamed)
{
    TempDir dir;
    RunSeries series;
    std::string error;
    EXPECT_FALSE(readRunLog(dir.path() + "/missing.txt", series, error));
    EXPECT_EQ(error, dir.path() + "/missing.txt: cannot read: No such file or directory");
    EXPECT_FALSE(readRunLog(dir.path(), series, error));
    EXPECT_EQ(error, dir.path() + ": cannot read: not a regular file");
    // 65 MB of one line of zero bytes: refused at that line, read no further than its first megabyte.
    const std::string big = dir.path() + "/big.txt";
    {
        std::ofstream out(big);
    }
    // Grows the empty file to 68157440 bytes without writing them; the added part reads as zero
    // bytes. None of them is a line end, so the reader meets one endless line and must give up at
    // its limit of 1048576.
    ASSERT_EQ(::truncate(big.c_str(), 65 * 1024 * 1024), 0);
    EXPECT_FALSE(readRunLog(big, series, error));
    EXPECT_EQ(error, big + ":1: a line longer than 1048576 bytes: not a serialtest log");
}

namespace
{
// The log of a scripted run, which is timed: the answer-time report, the line errors and every answer's
// time after the reports (lines 22 to 32).
std::vector<std::string> timedLines()
{
    std::vector<std::string> lines = goodLines();
    lines.pop_back(); // a scripted run ends without the final wait
    for (const char* line :
         {"10:38:19: ANSWER TIME",                                                     // 22
          "10:38:19: \tcount: 3",                                                      // 23
          "10:38:19: \tmin: 34.000 ms",                                                // 24
          "10:38:19: \tmedian: 35.250 ms",                                             // 25
          "10:38:19: \t99th percentile: 36.500 ms",                                    // 26
          "10:38:19: LINE ERRORS",                                                     // 27
          "10:38:19: \tnot counted: the driver keeps no error counters for this port", // 28
          "10:38:19: Answer time per request (us):",                                   // 29
          "10:38:19: 0;34000",                                                         // 30
          "2;35250",                                                                   // 31
          "5;36500"})                                                                  // 32
        lines.push_back(line);
    return lines;
}
} // namespace

// Every answer's time with its request, the median and 99th percentile of the report, and what one
// answer's wire time follows from (request and answer bytes, the rate where the log names one).
TEST(RunLogReader, ReadsTheAnswerTimesOfATimedRun)
{
    const struct
    {
        const char* name;
        std::vector<Edit> edits;
        std::vector<uint32_t> requests; // as the log lists them; the series keeps only their times
        std::vector<uint64_t> times;
        uint32_t baud;
        // Bytes, not characters: the command of the second case is 4 long, as its last letter
        // takes two bytes. With a hex line it is half the number of digits, 52540d0a giving 4,
        // whatever the visible command line shows.
        uint32_t requestBytes;
    } cases[] = {
        {"as written", {}, {0, 2, 5}, {34000, 35250, 36500}, 19200, 1},
        {"a rate and a longer request in the parameter report",
         {setLine(15, "10:38:19: \trealtimeCommand: RT\xc3\xa9"),
          insertLine(15, "10:38:19: \tbaudRate: 115200")},
         {0, 2, 5},
         {34000, 35250, 36500},
         115200,
         4},
        {"no answer received", {eraseLines(30, 32), insertLine(30, "10:38:19: ")}, {}, {}, 19200, 1},
        // A command with bytes that do not print: the line shows them as they are (a line end breaks it),
        // the line after gives its bytes in hex, and those count.
        {"a command with a line end, its bytes in hex",
         {setLine(15, "10:38:19: \trealtimeCommand: RT\r"),
          insertLine(16, "10:38:19: \trealtimeCommandHex: 52540d0a"), insertLine(16, "")},
         {0, 2, 5},
         {34000, 35250, 36500},
         19200,
         4},
        // Logs write it in upper case now, as the JSON result does; older ones in lower case (above).
        {"a command's bytes in upper-case hex",
         {setLine(15, "10:38:19: \trealtimeCommand: RT\r"),
          insertLine(16, "10:38:19: \trealtimeCommandHex: 52540D0A"), insertLine(16, "")},
         {0, 2, 5},
         {34000, 35250, 36500},
         19200,
         4},
        {"times up to 64 bits",
         {setLine(32, "5;18446744073709551615")},
         {0, 2, 5},
         {34000, 35250, UINT64_MAX},
         19200,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = timedLines();
        for (const Edit& edit : c.edits)
            edit(lines);
        RunSeries series;
        std::string error;
        ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
        EXPECT_TRUE(series.timed);
        // The same times go into a histogram of their own, and the two are compared. Whatever it
        // rounds or caps happens on both sides, so a time of UINT64_MAX can be checked without
        // knowing where the histogram stops; with no times both sides agree as empty ones.
        LatencyHistogram expected;
        for (const uint64_t t : c.times)
            expected.add(t);
        EXPECT_EQ(series.answerTimes.count(), c.times.size());
        EXPECT_EQ(series.answerTimes.minUs(), expected.minUs());
        EXPECT_EQ(series.answerTimes.maxUs(), expected.maxUs());
        EXPECT_EQ(series.answerTimes.medianUs(), expected.medianUs());
        // Taken from the report and not worked out from the rows: the values stay 35.25 and 36.5
        // in the case without a single row and in the one with a row of UINT64_MAX.
        EXPECT_DOUBLE_EQ(series.medianMs, 35.25);
        EXPECT_DOUBLE_EQ(series.p99Ms, 36.5);
        EXPECT_EQ(series.baudRate, c.baud);
        EXPECT_EQ(series.requestBytes, c.requestBytes);
        EXPECT_EQ(series.answerBytes, 4u);
        EXPECT_EQ(series.emptyReads.size(), 4u);
    }
    // The dialogue's log lists no times: an untimed series.
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(joined(goodLines()), logName, series, error)) << error;
    EXPECT_FALSE(series.timed);
    EXPECT_EQ(series.answerTimes.count(), 0u);
}

// Logs of today's scripted runs hold the answer times as a histogram (rows "microseconds;count"), read
// back into the same bounded statistics; a row that does not read or does not rise is refused by line.
TEST(RunLogReader, ReadsTheAnswerTimeHistogram)
{
    std::vector<std::string> lines = timedLines();
    lines.resize(lines.size() - 4);
    lines[22] = "10:38:19: \tcount: 4";
    for (const char* line :
         {"10:38:19: Answer time histogram (us;count):", "10:38:19: 34000;1", "35250;1", "36500;2"})
        lines.push_back(line);
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
    EXPECT_TRUE(series.timed);
    EXPECT_EQ(series.answerTimes.count(), 4u);
    EXPECT_EQ(series.answerTimes.minUs(), 34000u);
    EXPECT_EQ(series.answerTimes.maxUs(), 36500u);
    EXPECT_FALSE(series.cutShort);
    // More times than the report counts: none a run writes.
    for (const char* bad : {"36500;0", "35000;1", "x;1", "36500;3"})
    {
        std::vector<std::string> broken = lines;
        // Only the last row changes, the one after 35250;1: a count of 0, a time that falls back
        // to 35000, a time that is no number, and a 3 that makes 5 answers where 4 are reported.
        broken.back() = bad;
        RunSeries refused;
        EXPECT_FALSE(parseRunLog(joined(broken), logName, refused, error)) << bad;
        EXPECT_NE(error.find(":32: "), std::string::npos) << error;
    }
}

TEST(RunLogReader, RefusesBadAnswerTimesNamingTheLine)
{
    const std::vector<BadCase> cases = {
        {"a row that is no time", {setLine(31, "2;fast")}, 31, "row \"2;fast\" of the answer times is not"},
        {"a row with a sign", {setLine(31, "2;-5")}, 31, "is not \"request;microseconds\""},
        {"a time above 64 bits",
         {setLine(31, "2;18446744073709551616")},
         31,
         "is not \"request;microseconds\""},
        {"requests out of order",
         {setLine(31, "0;35250")},
         31,
         "request 0 after request 0: the answer times are not"},
        {"a second list",
         {insertLine(33, "10:38:20: Answer time per request (us):"), insertLine(34, "10:38:20: 0;1")},
         33,
         "a second list of answer times"},
        {"a median that is no time",
         {setLine(25, "10:38:19: \tmedian: soon")},
         25,
         "\"median\" is not a time in ms"},
        {"a median beyond any time",
         {setLine(25, "10:38:19: \tmedian: inf ms")},
         25,
         "\"median\" is not a time in ms"},
        {"a rate of 0", {insertLine(15, "10:38:19: \tbaudRate: 0")}, 15, "\"baudRate\" is not a line rate"},
        {"a rate that is no number",
         {insertLine(15, "10:38:19: \tbaudRate: fast")},
         15,
         "\"baudRate\" is not a count"},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = timedLines();
        for (const Edit& edit : c.edits)
            edit(lines);
        RunSeries series;
        std::string error;
        EXPECT_FALSE(parseRunLog(joined(lines), "logs/run.txt", series, error));
        EXPECT_EQ(error.rfind("logs/run.txt:" + std::to_string(c.line) + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The start time comes from the log's own name, whatever separates the folders of its path (a scripted
// run on Windows names its log with '\').
TEST(RunLogReader, StartTimeFromTheLogsNameOnEitherKindOfPath)
{
    const struct
    {
        // Both separators are expected to work on every platform, mixed in one path too. The
        // platform's own path rules would not do for that: std::filesystem on Linux takes a
        // backslash as an ordinary character of the name.
        const char* path;
        // Empty when the last part of the path is not a full log name: a date without a time is
        // not enough, and a folder that looks like a log does not count.
        const char* startTime;
    } cases[] = {
        {"serialtest-2026.12.15-10.47.45.txt", "2026-12-15 10:47:45"},
        {"/opt/st/serialtest-2026.12.15-10.47.45-3.txt", "2026-12-15 10:47:45"},
        {"C:\\Program Files\\serialtest\\serialtest-2026.12.15-10.47.45.txt", "2026-12-15 10:47:45"},
        {"C:\\Users\\ana\\AppData\\Local\\serialtest\\logs\\serialtest-2026.12.15-10.47.45-0.txt",
         "2026-12-15 10:47:45"},
        {"C:/mixed\\dir/serialtest-2026.12.15-10.47.45.txt", "2026-12-15 10:47:45"},
        // A unit's log of a run of several ports, with its name after the time.
        {"logs/serialtest-2026.12.15-10.47.45-ttyUSB0.txt", "2026-12-15 10:47:45"},
        {"logs/serialtest-2026.12.15-10.47.45-SN 0042-1.txt", "2026-12-15 10:47:45"},
        {"C:\\logs\\serialtest-2026.12.15.txt", ""},
        {"C:\\serialtest-2026.12.15-10.47.45.txt\\other.txt", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startTimeFromLogName(c.path), c.startTime) << c.path;
}

// A log cut in the middle of a line (the last row's count cut short, "5;36500" become "5;365") is damaged:
// refused with the file and the line. A log that stops after whole lines (a run that was killed, a copy
// made during the run) is read as far as it goes and marked as cut short.
TEST(RunLogReader, ALogCutShortIsReadAsFarAsItGoesUnlessALineIsCut)
{
    // Ends in "5;36500" and a line end. Taking off three characters leaves "5;365", which would
    // read well as a time of 365 us; only the missing line end shows the damage, and accepting the
    // row would put a wrong time into the series.
    const std::string timed = joined(timedLines());
    const struct
    {
        const char* name;
        std::string text;
        std::size_t line;
    } damaged[] = {
        {"the last answer time cut", timed.substr(0, timed.size() - 3), 32},
        {"a table row cut", joined(goodLines()).substr(0, joined(goodLines()).find("3;4294967295") + 5), 8},
        {"a report line cut", joined(goodLines()).substr(0, joined(goodLines()).find("packetPerSec: 28")),
         21},
    };
    for (const auto& c : damaged)
    {
        SCOPED_TRACE(c.name);
        RunSeries series;
        std::string error;
        EXPECT_FALSE(parseRunLog(c.text, "logs/run.txt", series, error));
        EXPECT_EQ(error, "logs/run.txt:" + std::to_string(c.line) +
                             ": the line is cut short: the file ends in the middle of it (a damaged log)");
    }

    // Each case but the first cuts between two lines, so what is left reads well as far as it
    // goes. No table at all is accepted here, after the message of an opened port; the log with
    // "Cannot open serial port" in the test of bad logs lacks a table too and is refused, as that
    // run did not take place.
    const struct
    {
        const char* name;
        std::vector<Edit> edits;
        std::vector<uint32_t> emptyReads;
        bool cutShort;
    } stopped[] = {
        {"whole", {}, {94, 26, 31, 4294967295u}, false},
        {"killed while the requests went out", {eraseLines(4, 22)}, {}, true},
        {"stops after the table's title", {eraseLines(5, 22)}, {}, true},
        {"stops inside the table", {eraseLines(8, 22)}, {94, 26, 31}, true},
        {"stops in the parameter report", {eraseLines(12, 22)}, {94, 26, 31, 4294967295u}, true},
        {"stops before the result report", {eraseLines(16, 22)}, {94, 26, 31, 4294967295u}, true},
    };
    for (const auto& c : stopped)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = goodLines();
        for (const Edit& edit : c.edits)
            edit(lines);
        RunSeries series;
        std::string error;
        ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
        EXPECT_EQ(series.cutShort, c.cutShort);
        EXPECT_EQ(series.emptyReads, c.emptyReads);
        EXPECT_EQ(series.port, "/dev/ttyUSB0");
    }
    // A scripted run's log that stops at the title of its answer times.
    std::vector<std::string> lines = timedLines();
    eraseLines(30, 32)(lines);
    RunSeries series;
    std::string error;
    ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
    EXPECT_TRUE(series.cutShort);
    EXPECT_EQ(series.received, 58u);
}

namespace
{
// Today's scripted log: interval lines while it runs (lines 4 and 5), then the table, the reports and
// the answer-time histogram last (lines 31 to 34).
std::vector<std::string> scriptedLines()
{
    std::vector<std::string> lines = timedLines();
    lines.resize(lines.size() - 4);
    lines[22] = "10:38:19: \tcount: 4";
    for (const char* line :
         {"10:38:19: Answer time histogram (us;count):", "10:38:19: 34000;1", "35250;1", "36500;2"})
        lines.push_back(line);
    // The two intervals add up to the result report, 29 + 29 received and 1 + 1 dropped, but their
    // rate differs from it: 58 answers in 2.000 s are 29.0 per second against 28.9. That
    // difference lets a test tell where a rate came from.
    insertLine(4, "10:38:17: interval 1: t 1.000 s, sent 30, received 29, dropped 1, min 34.000 ms, median "
                  "35.250 ms, p99 36.500 ms, max 36.500 ms, empty reads 90, line errors not counted")(lines);
    insertLine(5, "10:38:18: interval 2: t 2.000 s, sent 30, received 29, dropped 1, min 34.000 ms, median "
                  "35.250 ms, p99 36.500 ms, max 36.500 ms, empty reads 90, line errors not counted")(lines);
    return lines;
}
} // namespace

// A scripted log ends on its answer times: one that stops after whole lines anywhere before their last row
// is read as cut short, its answer times not taken for all of them; one of a run killed before its table
// (SIGKILL) still gives its timeline and the figures of its intervals.
TEST(RunLogReader, AScriptedLogCutShortSaysSoWhereverItStops)
{
    const struct
    {
        const char* name;
        std::size_t lines; // kept from the start
        bool cutShort;
        // False as long as the list of answer times has not begun: neither the interval lines with
        // their milliseconds nor the answer-time report, which the cut at 29 lines still holds,
        // makes a run timed.
        bool timed;
        // Answers, not rows: the cut at 33 lines keeps 34000;1 and 35250;1, so 2 of the 4
        // reported.
        uint64_t times;
        std::size_t table;
    } cases[] = {
        {"whole", 34, false, true, 4, 4},
        {"killed before its table", 5, true, false, 0, 0},
        {"stops after the result report", 23, true, false, 0, 4},
        {"stops in the line errors", 29, true, false, 0, 4},
        {"stops inside the answer-time rows", 33, true, true, 2, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = scriptedLines();
        // The cuts are given as line counts and mean what their names say only with 34 lines; a
        // changed base log stops here instead of testing other cuts.
        ASSERT_EQ(lines.size(), 34u);
        lines.resize(c.lines);
        RunSeries series;
        std::string error;
        ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
        EXPECT_EQ(series.cutShort, c.cutShort);
        EXPECT_EQ(series.timed, c.timed);
        EXPECT_EQ(series.answerTimes.count(), c.times);
        EXPECT_EQ(series.emptyReads.size(), c.table);
        ASSERT_EQ(series.intervals.size(), 2u);
        EXPECT_EQ(series.port, "/dev/ttyUSB0");
        // The result report's figures, or before it those of the intervals.
        EXPECT_EQ(series.received, 58u);
        EXPECT_EQ(series.dropped, 2u);
        EXPECT_DOUBLE_EQ(series.answersPerSecond, c.lines >= 23 ? 28.9 : 29.0);
    }
}

// The VERDICT section of a judged run: pass, or FAIL with the broken limits as the verdict line says them
// (the rule of no answer at all by its figure alone); a log without the section is not judged; a verdict
// that is neither is refused with its line.
TEST(RunLogReader, ReadsTheVerdictOfAJudgedRun)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> section;
        bool judged;
        // Means something only where judged is true: a log without a verdict gives false as well.
        bool pass;
        // Held and broken limits together, so the failing case has 3; firstBrokenAt and the
        // verdict itself are not limits.
        uint32_t limits;
        // In the order of the log, without the limits that held. "dropped: 3.33 % > 0.50 %,
        // broken" becomes "dropped 3.33 % > 0.50 %": the colon and the closing word go, while a
        // remark in brackets stays.
        std::vector<std::string> broken;
    };
    const Case cases[] = {
        {"none", {}, false, false, 0, {}},
        {"pass",
         {"\tdropped: 2 <= 3, held", "\tp99: 34.1 ms <= 40 ms, held", "\tverdict: pass"},
         true,
         true,
         2,
         {}},
        {"fail",
         {"\tdropped: 3.33 % > 0.50 %, broken", "\tp99: 34.1 ms <= 40 ms, held",
          "\tlineErrors: not measured (the driver counts none), broken", "\tfirstBrokenAt: 1.000",
          "\tverdict: FAIL"},
         true,
         false,
         3,
         {"dropped 3.33 % > 0.50 %", "lineErrors not measured (the driver counts none)"}},
        {"no answer",
         {"\tanswers: no answer to 60 requests, broken", "\tverdict: FAIL"},
         true,
         false,
         1,
         {"no answer to 60 requests"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = goodLines();
        if (!c.section.empty())
            lines.push_back("10:38:19: VERDICT");
        for (const std::string& field : c.section)
            lines.push_back("10:38:19: " + field);
        RunSeries series;
        std::string error;
        ASSERT_TRUE(parseRunLog(joined(lines), logName, series, error)) << error;
        EXPECT_EQ(series.judged, c.judged);
        EXPECT_EQ(series.pass, c.pass);
        EXPECT_EQ(series.limitsJudged, c.limits);
        EXPECT_EQ(series.brokenLimits, c.broken);
    }
    std::vector<std::string> lines = goodLines();
    lines.push_back("10:38:19: VERDICT");
    lines.push_back("10:38:19: \tverdict: maybe");
    RunSeries series;
    std::string error;
    EXPECT_FALSE(parseRunLog(joined(lines), "run.txt", series, error));
    EXPECT_EQ(error, "run.txt:24: \"verdict\" is neither pass nor FAIL: \"maybe\"");
}
