#include "chart/RunLogReader.h"
#include "chart/RunLogText.h"
#include "chart/LinkSection.h"

#include "chart/AnswerTimeLog.h"
#include "chart/IntervalLog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace
{

const std::string tableTitle = RUN_LOG_TABLE_TITLE;
const std::string openedPrefix = RUN_LOG_OPENED;

// One log message: the text after the stamp on its first line, and the unstamped lines after it.
struct Message
{
    std::size_t line; // 1-based line of the stamped line
    std::vector<std::string> lines;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "hh:mm:ss: ", as the log's stream target writes it.
bool isStamped(const std::string& line)
{
    if (line.size() < 10)
        return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!isDigit(line[i]))
            return false;
    return line[2] == ':' && line[5] == ':' && line[8] == ':' && line[9] == ' ';
}

// Plain decimal digits that fit 32 bits (as the program writes them: no sign, no blanks).
bool parseCount(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text)
    {
        if (!isDigit(c))
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Whether text is all decimal digits (of any length), to tell "too large" from "not a number".
bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// A number of the table as the program writes it: decimal digits without leading zeros.
bool isTableNumber(const std::string& text)
{
    return allDigits(text) && (text.size() == 1 || text[0] != '0');
}

std::string quoted(const std::string& text)
{
    // Enough to recognise the line; a binary or huge line is not repeated whole.
    const std::size_t shown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    if (text.size() > shown)
        out += "...";
    return out + "\"";
}

// The longest line read: far beyond any line serialtest writes (a port name, a command of 64 KB).
const std::size_t maxLineBytes = 1024 * 1024;
// The most lines one message may hold, apart from the rows read as they come: the longest table (65536
// positions) and more.
const std::size_t maxMessageLines = 70000;

// Reads log text into a series, line by line, holding one message at a time (and none of the rows of
// the tables and answer times, which are read as they come); the caller only swaps the result in when
// everything read.
class Reader
{
public:
    Reader(const std::string& fileName, std::string& error) : fileName(fileName), error(error) {}

    bool read(std::istream& in, RunSeries& out)
    {
        series.logName = fileName.substr(fileName.find_last_of("/\\") + 1);
        series.startTime = startTimeFromLogName(fileName);
        std::vector<char> buffer(maxLineBytes + 1);
        std::string line;
        while (nextLine(in, buffer, line))
        {
            // Every line the program writes ends in a line end: a last line without one was cut in the
            // middle (a count cut short reads as another number), so the log is damaged. Only the
            // dialogue's closing message, which holds no figure, is taken without its line end (a copy an
            // editor saved).
            const bool stamped = isStamped(line);
            if (in.eof() && (lastLine != 0 || stamped) &&
                !(stamped && line.compare(10, std::string::npos, RUN_LOG_FINISHED) == 0))
                return fail(lastLine + 1,
                            "the line is cut short: the file ends in the middle of it (a damaged log)");
            if (!take(line))
                return false;
        }
        if (in.bad())
            return fail(lastLine + 1, std::string("cannot read: ") + std::strerror(errno));
        if (tooLong)
            return fail(lastLine + 1, "a line longer than " + std::to_string(maxLineBytes) +
                                          " bytes: not a serialtest log");
        if (lastLine == 0)
            return fail(1, "the file is empty: not a serialtest log");
        if (!endMessage())
            return false;
        // A log that stops at a title (after whole lines) has no rows of it yet: read as cut short.
        if (rowsAwaited == Rows::table)
            tableEnd = titleLine;
        else if (rowsAwaited != Rows::none)
        {
            series.timed = false;
            series.cutShort = true;
        }
        if (!checkComplete())
            return false;
        out = std::move(series);
        return true;
    }

private:
    enum class Rows
    {
        none,
        table,
        answerTimes,
        histogram,
    };

    // The next line without its "\n" or "\r\n"; false at the end, or at a line too long (tooLong).
    bool nextLine(std::istream& in, std::vector<char>& buffer, std::string& line)
    {
        if (!in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size())))
        {
            // A line as long as the buffer: too long for a log; otherwise the end (or a last line without
            // its line feed, which getline gives with eofbit only).
            tooLong = in.fail() && !in.eof() && static_cast<std::size_t>(in.gcount()) + 1 >= buffer.size();
            if (in.gcount() == 0 || tooLong)
                return false;
        }
        line.assign(buffer.data(), static_cast<std::size_t>(in.gcount()) - (in.eof() ? 0 : 1));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    // One line: it starts a message (a stamp) or continues the one in progress.
    bool take(const std::string& line)
    {
        ++lastLine;
        if (!isStamped(line))
        {
            if (lastLine == 1)
                return fail(1, "not a serialtest log: its lines start with a time stamp \"hh:mm:ss: \"");
            if (rowsInProgress != Rows::none)
                return readRow(line, lastLine);
            if (current.lines.size() >= maxMessageLines)
                return fail(current.line,
                            "a message of more than " + std::to_string(maxMessageLines) + " lines");
            current.lines.push_back(line);
            return true;
        }
        if (lastLine == 1 && series.startTime.empty())
            series.startTime = line.substr(0, 8);
        if (lastLine != 1 && !endMessage())
            return false;
        current = {lastLine, {}};
        if (rowsAwaited == Rows::none)
        {
            current.lines.push_back(line.substr(10));
            return true;
        }
        // The message after a title: its rows, read as they come.
        rowsInProgress = rowsAwaited;
        rowsAwaited = Rows::none;
        rowsStart = lastLine;
        return readRow(line.substr(10), lastLine);
    }

    // The message in progress is complete: rows end, anything else is read as a whole.
    bool endMessage()
    {
        if (rowsInProgress != Rows::none)
        {
            if (rowsInProgress == Rows::table)
                tableEnd = rowsEnd;
            rowsInProgress = Rows::none;
            return true;
        }
        if (current.lines.empty())
            return true;
        return readMessage(current);
    }

    // One message of the log: a title whose rows follow, a line that marks the run, or a report's field.
    bool readMessage(const Message& message)
    {
        const std::string& head = message.lines[0];
        if (head == tableTitle || head == answerTimesTitle || head == answerHistogramTitle)
            return readTitle(message);
        readMarks(head);
        if (head.rfind(intervalLinePrefix, 0) == 0)
        {
            IntervalLine interval;
            if (!parseIntervalLine(head, interval) || message.lines.size() > 1)
                return fail(message.line, "interval line " + quoted(head) + " does not read");
            intervals.add(interval);
            return true;
        }
        return readReportLine(message);
    }

    // A title: its rows are the next message.
    bool readTitle(const Message& message)
    {
        const std::string& head = message.lines[0];
        titleLine = message.line;
        if (message.lines.size() > 1)
            return fail(message.line + 1, "unexpected text after \"" + head + "\"");
        if (head == tableTitle)
        {
            if (tableLine)
                return fail(message.line, "a second empty-read table (the first is at line " +
                                              std::to_string(*tableLine) + ")");
            tableLine = message.line;
            rowsAwaited = Rows::table;
            return true;
        }
        if (series.timed)
            return fail(message.line, "a second list of answer times");
        series.timed = true;
        rowsAwaited = head == answerTimesTitle ? Rows::answerTimes : Rows::histogram;
        return true;
    }

    // The port's messages, its outages and the end of an interrupted run.
    void readMarks(const std::string& head)
    {
        if (head.rfind(RUN_LOG_INTERRUPTED, 0) == 0)
            series.interrupted = true;
        readOutage(head);
        if (head.rfind(openedPrefix, 0) == 0 && openedPort.empty())
            openedPort = head.substr(openedPrefix.size());
        else if (head.rfind(RUN_LOG_CANNOT_OPEN, 0) == 0 || head.rfind(RUN_LOG_LENGTH_TOO_LARGE, 0) == 0 ||
                 head.rfind(RUN_LOG_CANNOT_ALLOCATE, 0) == 0)
            notRun = head;
    }

    // "Serial port gone at T s: ..." opens an outage; "Serial port back after S s ..." closes the last one,
    // "Serial port not back after S s: ..." gives it its length and leaves it open.
    void readOutage(const std::string& head)
    {
        double value = 0;
        std::vector<RunSeries::Outage>& outages = series.outages;
        if (secondsAfter(head, RUN_LOG_PORT_GONE, value))
        {
            if (outages.size() < RunSeries::maxOutages)
                outages.push_back({value, 0.0, true});
            return;
        }
        const bool back = secondsAfter(head, RUN_LOG_PORT_BACK, value);
        if ((back || secondsAfter(head, RUN_LOG_PORT_NOT_BACK, value)) && !outages.empty() &&
            outages.back().open && outages.back().seconds == 0)
        {
            outages.back().seconds = value;
            outages.back().open = !back;
        }
    }

    // The seconds in "<prefix>12.345 s...".
    static bool secondsAfter(const std::string& head, const char* prefix, double& value)
    {
        const std::size_t length = std::strlen(prefix);
        if (head.rfind(prefix, 0) != 0)
            return false;
        const std::size_t end = head.find(" s", length);
        if (end == std::string::npos)
            return false;
        std::optional<double> read;
        if (!readFixed(head.substr(length, end - length), read))
            return false;
        value = *read;
        return true;
    }

    // A report's heading, or a field of the report in progress.
    bool readReportLine(const Message& message)
    {
        const std::string& head = message.lines[0];
        if (head == RUN_LOG_PARAMS_HEADING)
        {
            report = Report::params;
            paramsLine = message.line;
        }
        else if (head == RUN_LOG_RESULT_HEADING)
        {
            report = Report::result;
            resultLine = message.line;
        }
        else if (head == linkSection::title)
            report = Report::link;
        else if (head == RUN_LOG_ANSWER_TIME_HEADING)
            report = Report::answers;
        else if (head.empty() || head[0] != '\t')
            report = Report::other;
        else if (report == Report::answers)
            return readAnswerSummary(message);
        else if (report == Report::params)
            return readParam(message);
        else if (report == Report::result)
            return readResult(message);
        else if (report == Report::link)
            return readLink(message);
        return true;
    }

    // One row of the rows in progress. A list of no rows is one empty line; an empty first line with rows
    // after it is a row that does not read.
    bool readRow(const std::string& row, std::size_t line)
    {
        rowsEnd = line;
        if (line == rowsStart && row.empty())
        {
            emptyRows = true;
            return true;
        }
        if (emptyRows)
        {
            emptyRows = false;
            if (!readRowOf(std::string(), rowsStart))
                return false;
        }
        return readRowOf(row, line);
    }

    bool readRowOf(const std::string& row, std::size_t line)
    {
        if (rowsInProgress == Rows::table)
            return readTableRow(row, line);
        if (rowsInProgress == Rows::answerTimes)
            return readAnswerTimeRow(row, line);
        return readHistogramRow(row, line);
    }

    // Everything a series needs was read, the reports after the table, and the table as long as the
    // answers.
    bool checkComplete()
    {
        if (!tableLine)
        {
            if (!notRun.empty())
                return fail(lastLine, "no empty-read table: the run did not take place (" + notRun + ")");
            // The port opened and the log stops there: a run that was killed while it sent its requests.
            if (openedPort.empty())
                return fail(lastLine, "no empty-read table in this log");
            return readCutShort();
        }
        // Stopped after whole lines before the reports were written whole: what there is, marked cut short.
        if (!paramsLine || *paramsLine < tableEnd || !resultLine || *resultLine < tableEnd)
            return readCutShort();
        if (!length)
            return fail(*paramsLine, "the parameter report has no \"" RUN_LOG_REALTIME_LENGTH "\"");
        if (*length != series.emptyReads.size())
            return fail(tableEnd, "the empty-read table has " + std::to_string(series.emptyReads.size()) +
                                      " rows, but the run's answer length (" RUN_LOG_REALTIME_LENGTH ") is " +
                                      std::to_string(*length));
        if (!dropped || !received || !rate)
            return fail(*resultLine, std::string("the result report has no \"") +
                                         (!dropped    ? RUN_LOG_DROPPED
                                          : !received ? RUN_LOG_RECEIVED
                                                      : RUN_LOG_PACKET_PER_SEC) +
                                         "\"");
        if (!paramsPort)
            paramsPort = openedPort;
        series.port = *paramsPort;
        series.dropped = *dropped;
        series.received = *received;
        series.answersPerSecond = *rate;
        if (linkBaudRate)
            series.baudRate = static_cast<int>(*linkBaudRate);
        if (linkShare)
            series.ofWireLimit = *linkShare;
        series.answerBytes = *length;
        series.intervals = intervals.points();
        series.intervalsPerPoint = intervals.perPoint();
        return true;
    }

    // A log that stops after whole lines before the run's reports are whole: the table as far as it goes,
    // and of the rest what was written.
    bool readCutShort()
    {
        series.cutShort = true;
        series.port = paramsPort ? *paramsPort : openedPort;
        series.dropped = dropped.value_or(0);
        series.received = received.value_or(0);
        series.answersPerSecond = rate.value_or(0.0);
        if (linkBaudRate)
            series.baudRate = static_cast<int>(*linkBaudRate);
        series.answerBytes = length.value_or(static_cast<uint32_t>(series.emptyReads.size()));
        return true;
    }

    bool fail(std::size_t line, const std::string& what)
    {
        error = fileName + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    // One row "position;count" of the table, positions 0, 1, 2, ... in order.
    bool readTableRow(const std::string& row, std::size_t line)
    {
        const std::string::size_type semicolon = row.find(';');
        if (semicolon == std::string::npos || !isTableNumber(row.substr(0, semicolon)) ||
            !isTableNumber(row.substr(semicolon + 1)))
            return fail(line, "row " + quoted(row) + " of the empty-read table is not \"position;count\"");
        uint32_t position = 0;
        uint32_t count = 0;
        if (!parseCount(row.substr(0, semicolon), position) || position != series.emptyReads.size())
            return fail(line, "position " + quoted(row.substr(0, semicolon)) + " where " +
                                  std::to_string(series.emptyReads.size()) +
                                  " was expected (a position is missing or repeated)");
        if (!parseCount(row.substr(semicolon + 1), count))
            return fail(line,
                        "count " + quoted(row.substr(semicolon + 1)) + " is out of range (above 32 bits)");
        series.emptyReads.push_back(count);
        return true;
    }

    // The field's value when the message is "\t" + name + ": " + value on one line.
    static std::optional<std::string> field(const Message& message, const std::string& name)
    {
        const std::string prefix = "\t" + name + ": ";
        if (message.lines.size() != 1 || message.lines[0].rfind(prefix, 0) != 0)
            return std::nullopt;
        return message.lines[0].substr(prefix.size());
    }

    bool readNumber(const Message& message, const std::string& name, std::optional<uint32_t>& into)
    {
        const std::optional<std::string> text = field(message, name);
        if (!text)
            return true;
        uint32_t value = 0;
        // Logs from before the reports were written unsigned show values from 2^31 up as negative
        // numbers ("%d" of the same 32 bits): they stand for that unsigned value.
        uint32_t magnitude = 0;
        if (text->size() > 1 && (*text)[0] == '-' && parseCount(text->substr(1), magnitude) &&
            magnitude <= 0x80000000u && magnitude != 0)
            value = static_cast<uint32_t>(0x100000000ull - magnitude);
        else if (!parseCount(*text, value))
            return fail(message.line, "\"" + name + "\" is not a count of 32 bits: " + quoted(*text));
        into = value;
        return true;
    }

    bool readParam(const Message& message)
    {
        if (const std::optional<std::string> port = field(message, RUN_LOG_PORT))
            paramsPort = *port;
        if (const std::optional<std::string> command = field(message, RUN_LOG_REALTIME_COMMAND))
            series.requestBytes = static_cast<uint32_t>(command->size());
        // The command's bytes in hex, where the line above could not show them all (a line end).
        if (const std::optional<std::string> hex = field(message, RUN_LOG_REALTIME_COMMAND_HEX))
        {
            if (hex->empty() || hex->size() % 2 != 0 ||
                hex->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return fail(message.line,
                            "\"" RUN_LOG_REALTIME_COMMAND_HEX "\" is not bytes in hex: " + quoted(*hex));
            series.requestBytes = static_cast<uint32_t>(hex->size() / 2);
        }
        std::optional<uint32_t> baud;
        if (!readNumber(message, baudRateField, baud))
            return false;
        if (baud && *baud == 0)
            return fail(message.line, "\"" + std::string(baudRateField) + "\" is not a line rate: 0");
        if (baud)
            series.baudRate = static_cast<int>(*baud);
        return readNumber(message, RUN_LOG_REALTIME_LENGTH, length);
    }

    // One row "request;microseconds" per received answer, the requests rising.
    bool readAnswerTimeRow(const std::string& row, std::size_t line)
    {
        uint32_t request = 0;
        uint64_t us = 0;
        if (!parseAnswerTimeRow(row, request, us))
            return fail(line, "row " + quoted(row) + " of the answer times is not \"request;microseconds\"");
        if (series.answerTimes.count() != 0 && request <= lastRequest)
            return fail(line, "request " + std::to_string(request) + " after request " +
                                  std::to_string(lastRequest) +
                                  ": the answer times are not in request order");
        lastRequest = request;
        series.answerTimes.add(us);
        return true;
    }

    // One row "microseconds;count" per bucket in use, rising.
    bool readHistogramRow(const std::string& row, std::size_t line)
    {
        uint64_t us = 0;
        uint64_t count = 0;
        if (!parseAnswerHistogramRow(row, us, count))
            return fail(line, "row " + quoted(row) + " of the answer times is not \"microseconds;count\"");
        if (series.answerTimes.count() != 0 && us <= lastHistogramUs)
            return fail(line, "the answer times are not rising at " + quoted(row));
        lastHistogramUs = us;
        series.answerTimes.add(us, count);
        return true;
    }

    // The median and the 99th percentile of the answer-time report ("%.3f ms").
    bool readAnswerSummary(const Message& message)
    {
        for (const auto& [name, into] : {std::pair<const char*, double*>{RUN_LOG_MEDIAN, &series.medianMs},
                                         std::pair<const char*, double*>{RUN_LOG_P99, &series.p99Ms}})
        {
            const std::optional<std::string> text = field(message, name);
            if (!text)
                continue;
            const std::string suffix = " ms";
            const bool hasSuffix = text->size() > suffix.size() &&
                                   text->compare(text->size() - suffix.size(), suffix.size(), suffix) == 0;
            const char* last = text->data() + (hasSuffix ? text->size() - suffix.size() : text->size());
            double value = 0;
            const std::from_chars_result parsed =
                std::from_chars(text->data(), last, value, std::chars_format::fixed);
            if (!hasSuffix || parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(value) ||
                value < 0)
                return fail(message.line,
                            "\"" + std::string(name) + "\" is not a time in ms: " + quoted(*text));
            *into = value;
        }
        return true;
    }

    bool readResult(const Message& message)
    {
        if (!readNumber(message, RUN_LOG_DROPPED, dropped) ||
            !readNumber(message, RUN_LOG_RECEIVED, received))
            return false;
        const std::optional<std::string> text = field(message, RUN_LOG_PACKET_PER_SEC);
        if (!text)
            return true;
        // "%.1f Hz"; logs from before 0 ms runs were mended may hold "inf" or "nan", which read as such.
        const std::string suffix = RUN_LOG_RATE_UNIT;
        double value = 0.0;
        const bool hasSuffix = text->size() > suffix.size() &&
                               text->compare(text->size() - suffix.size(), suffix.size(), suffix) == 0;
        const char* first = text->data();
        const char* last = text->data() + (hasSuffix ? text->size() - suffix.size() : text->size());
        const std::from_chars_result parsed = std::from_chars(first, last, value, std::chars_format::fixed);
        if (!hasSuffix || parsed.ec != std::errc() || parsed.ptr != last)
            return fail(message.line, "\"" RUN_LOG_PACKET_PER_SEC "\" is not a rate in Hz: " + quoted(*text));
        rate = value;
        return true;
    }

    // The LINK section (chart/LinkSection.h), which only scripted runs write: each field is optional.
    bool readLink(const Message& message)
    {
        if (const std::optional<std::string> reader = field(message, linkSection::reader))
            series.reader = *reader;
        if (!readNumber(message, linkSection::baudRate, linkBaudRate) || !readStep(message))
            return false;
        const std::optional<std::string> text = field(message, linkSection::ofWireLimit);
        if (!text)
            return true;
        std::optional<double> value;
        if (!readFixed(*text, value))
            return fail(message.line,
                        std::string("\"") + linkSection::ofWireLimit + "\" is not a share: " + quoted(*text));
        linkShare = value;
        return true;
    }

    // A decimal without exponent, not negative.
    static bool readFixed(const std::string& text, std::optional<double>& into)
    {
        double value = 0.0;
        const char* last = text.data() + text.size();
        const std::from_chars_result parsed =
            std::from_chars(text.data(), last, value, std::chars_format::fixed);
        if (parsed.ec != std::errc() || parsed.ptr != last || value < 0.0)
            return false;
        into = value;
        return true;
    }

    // The LINK section's counts of keeping in step (each optional, as the section's other fields).
    bool readStep(const Message& message)
    {
        if (const std::optional<std::string> resync = field(message, linkSection::resync))
        {
            if (*resync != linkSection::resyncOn && *resync != linkSection::resyncOff)
                return fail(message.line, std::string("\"") + linkSection::resync + "\" is neither " +
                                              linkSection::resyncOn + " nor " + linkSection::resyncOff +
                                              ": " + quoted(*resync));
            series.stepCounted = true;
            series.resync = *resync == linkSection::resyncOn;
        }
        std::optional<uint32_t> count;
        for (const auto& [name, into] :
             {std::pair<const char*, uint32_t*>{linkSection::outOfStep, &series.outOfStep},
              {linkSection::discardedBytes, &series.discardedBytes},
              {linkSection::lateAnswers, &series.lateAnswers}})
        {
            count.reset();
            if (!readNumber(message, name, count))
                return false;
            if (count)
                *into = *count;
        }
        if (const std::optional<std::string> text = field(message, linkSection::longestLateMs))
        {
            std::optional<double> ms;
            if (!readFixed(*text, ms))
                return fail(message.line, std::string("\"") + linkSection::longestLateMs +
                                              "\" is not a time in ms: " + quoted(*text));
            series.longestLateMs = *ms;
        }
        return true;
    }

    const std::string& fileName;
    std::string& error;
    RunSeries series;
    std::optional<uint32_t> linkBaudRate;
    uint32_t lastRequest = 0;
    ThinnedIntervals intervals;
    std::optional<double> linkShare;
    std::size_t lastLine = 0;
    bool tooLong = false;
    // The message in progress, and the rows: awaited after a title, in progress in the message after it.
    Message current;
    Rows rowsAwaited = Rows::none;
    Rows rowsInProgress = Rows::none;
    std::size_t rowsStart = 0;
    std::size_t rowsEnd = 0;
    bool emptyRows = false;
    std::size_t titleLine = 0;
    uint64_t lastHistogramUs = 0;
    enum class Report
    {
        other,
        params,
        result,
        link,
        answers
    } report = Report::other;
    std::optional<std::size_t> tableLine;
    std::size_t tableEnd = 0;
    std::string openedPort;
    // The message that says why the run did not take place, when the log has one.
    std::string notRun;
    std::optional<std::size_t> paramsLine;
    std::optional<std::size_t> resultLine;
    std::optional<std::string> paramsPort;
    std::optional<uint32_t> length;
    std::optional<uint32_t> dropped;
    std::optional<uint32_t> received;
    std::optional<double> rate;
};

} // namespace

bool parseRunLog(const std::string& text, const std::string& fileName, RunSeries& series, std::string& error)
{
    std::istringstream in(text);
    return Reader(fileName, error).read(in, series);
}

bool readRunLog(const std::string& path, RunSeries& series, std::string& error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = path + ": cannot read: not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return Reader(path, error).read(in, series);
}

std::string startTimeFromLogName(const std::string& fileName)
{
    // A Windows path separates its folders with '\\' (or '/'); a log's own name has neither.
    const std::string::size_type slash = fileName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // serialtest-YYYY.MM.DD-hh.mm.ss, then ".txt" or "-k.txt".
    const std::string prefix = "serialtest-";
    const std::string shape = "dddd.dd.dd-dd.dd.dd";
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + shape.size() + 4)
        return std::string();
    const std::string stamp = name.substr(prefix.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !isDigit(stamp[i]) : stamp[i] != shape[i])
            return std::string();
    const std::string rest = name.substr(prefix.size() + shape.size());
    if (rest != ".txt" &&
        !(rest.size() > 5 && rest[0] == '-' && rest.compare(rest.size() - 4, 4, ".txt") == 0 &&
          allDigits(rest.substr(1, rest.size() - 5))))
        return std::string();
    return stamp.substr(0, 4) + "-" + stamp.substr(5, 2) + "-" + stamp.substr(8, 2) + " " +
           stamp.substr(11, 2) + ":" + stamp.substr(14, 2) + ":" + stamp.substr(17, 2);
}

void orderRunsByStart(std::vector<RunSeries>& runs)
{
    // The counter k of a log "...-k.txt" of the usual form; -1 for the first log of its second.
    const auto counter = [](const RunSeries& run)
    {
        if (startTimeFromLogName(run.logName).empty())
            return -1LL;
        const std::string tail = run.logName.substr(std::string("serialtest-dddd.dd.dd-dd.dd.dd").size());
        return tail == ".txt" || tail.size() > 16 ? -1LL : std::stoll(tail.substr(1, tail.size() - 5));
    };
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const RunSeries& a, const RunSeries& b) {
                         return a.startTime != b.startTime ? a.startTime < b.startTime
                                                           : counter(a) < counter(b);
                     });
}
