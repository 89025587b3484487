#include "chart/RunLogParser.h"
#include "chart/AnswerTimeLog.h"
#include "chart/IntervalLog.h"
#include "chart/LinkSection.h"
#include "chart/RunLogReader.h"
#include "chart/RunLogText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace runlog
{

namespace
{

const std::string tableTitle = RUN_LOG_TABLE_TITLE;
const std::string openedPrefix = RUN_LOG_OPENED;
// The longest line read: far beyond any line serialtest writes (a port name, a command of 64 KB).
const std::size_t maxLineBytes = 1024 * 1024;
// The most lines one message may hold, apart from the rows read as they come: the longest table (65536
// positions) and more.
const std::size_t maxMessageLines = 70000;

} // namespace

bool RunLogParser::read(std::istream& in, RunSeries& out)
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
            return log.fail(lastLine + 1,
                            "the line is cut short: the file ends in the middle of it (a damaged log)");
        if (!take(line))
            return false;
    }
    if (in.bad())
        return log.fail(lastLine + 1, std::string("cannot read: ") + std::strerror(errno));
    if (tooLong)
        return log.fail(lastLine + 1, "a line longer than " + std::to_string(maxLineBytes) +
                                          " bytes: not a serialtest log");
    if (lastLine == 0)
        return log.fail(1, "the file is empty: not a serialtest log");
    if (!endMessage())
        return false;
    // A log that stops at a title (after whole lines) has no rows of it yet: read as cut short.
    if (rowsAwaited == LogRows::table)
        tableEnd = titleLine;
    else if (rowsAwaited != LogRows::none)
    {
        series.timed = false;
        series.cutShort = true;
    }
    if (!checkComplete())
        return false;
    out = std::move(series);
    return true;
}

// The next line without its "\n" or "\r\n"; false at the end, or at a line too long (tooLong).
bool RunLogParser::nextLine(std::istream& in, std::vector<char>& buffer, std::string& line)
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
bool RunLogParser::take(const std::string& line)
{
    ++lastLine;
    if (!isStamped(line))
    {
        if (lastLine == 1)
            return log.fail(1, "not a serialtest log: its lines start with a time stamp \"hh:mm:ss: \"");
        if (rows.kind() != LogRows::none)
            return rows.read(line, lastLine);
        if (current.lines.size() >= maxMessageLines)
            return log.fail(current.line,
                            "a message of more than " + std::to_string(maxMessageLines) + " lines");
        current.lines.push_back(line);
        return true;
    }
    if (lastLine == 1 && series.startTime.empty())
        series.startTime = line.substr(0, 8);
    if (lastLine != 1 && !endMessage())
        return false;
    current = {lastLine, {}};
    if (rowsAwaited == LogRows::none)
    {
        current.lines.push_back(line.substr(10));
        return true;
    }
    // The message after a title: its rows, read as they come.
    answersListed = answersListed || rowsAwaited != LogRows::table;
    rows.start(rowsAwaited, lastLine);
    rowsAwaited = LogRows::none;
    return rows.read(line.substr(10), lastLine);
}

// The message in progress is complete: rows end, anything else is read as a whole.
bool RunLogParser::endMessage()
{
    if (rows.kind() != LogRows::none)
    {
        if (rows.stop() == LogRows::table)
            tableEnd = rows.lastLine();
        return true;
    }
    if (current.lines.empty())
        return true;
    return readMessage(current);
}

// One message of the log: a title whose rows follow, a line that marks the run, or a report's field.
bool RunLogParser::readMessage(const LogMessage& message)
{
    const std::string& head = message.lines[0];
    if (head == tableTitle || head == answerTimesTitle || head == answerHistogramTitle)
        return readTitle(message);
    if (!readMarks(message))
        return false;
    if (head.rfind(intervalLinePrefix, 0) == 0)
    {
        IntervalLine interval;
        if (!parseIntervalLine(head, interval) || message.lines.size() > 1)
            return log.fail(message.line, "interval line " + quoted(head) + " does not read");
        // The run's clock does not go back: an interval that ends before the one before is none it wrote.
        if (interval.endSec < lastIntervalSec)
            return log.fail(message.line,
                            "interval line " + quoted(head) + " ends before the interval before it");
        lastIntervalSec = interval.endSec;
        scripted = true;
        series.addInterval(interval);
        return true;
    }
    scripted = scripted || head == linkSection::title || head == RUN_LOG_ANSWER_TIME_HEADING;
    finished = finished || head == RUN_LOG_FINISHED;
    return reports.read(message);
}

// A title: its rows are the next message.
bool RunLogParser::readTitle(const LogMessage& message)
{
    const std::string& head = message.lines[0];
    titleLine = message.line;
    if (message.lines.size() > 1)
        return log.fail(message.line + 1, "unexpected text after \"" + head + "\"");
    if (head == tableTitle)
    {
        if (tableLine)
            return log.fail(message.line, "a second empty-read table (the first is at line " +
                                              std::to_string(*tableLine) + ")");
        tableLine = message.line;
        rowsAwaited = LogRows::table;
        return true;
    }
    if (series.timed)
        return log.fail(message.line, "a second list of answer times");
    series.timed = true;
    scripted = true;
    rowsAwaited = head == answerTimesTitle ? LogRows::answerTimes : LogRows::histogram;
    return true;
}

// The port's messages, its outages and the end of an interrupted run.
bool RunLogParser::readMarks(const LogMessage& message)
{
    const std::string& head = message.lines[0];
    if (head.rfind(RUN_LOG_INTERRUPTED, 0) == 0)
        series.interrupted = true;
    if (head.rfind(openedPrefix, 0) == 0 && openedPort.empty())
        openedPort = head.substr(openedPrefix.size());
    else if (head.rfind(RUN_LOG_CANNOT_OPEN, 0) == 0 || head.rfind(RUN_LOG_LENGTH_TOO_LARGE, 0) == 0 ||
             head.rfind(RUN_LOG_CANNOT_ALLOCATE, 0) == 0)
        notRun = head;
    return readOutage(message);
}

// "Serial port gone at T s: ..." opens an outage; "Serial port back after S s ..." closes the last one,
// "Serial port not back after S s: ..." gives it its length and leaves it open. A time the run cannot
// write (negative, not a decimal) is refused, not drawn.
bool RunLogParser::readOutage(const LogMessage& message)
{
    const std::string& head = message.lines[0];
    const struct
    {
        const char* prefix;
        bool gone;
        bool back;
    } kinds[] = {{RUN_LOG_PORT_GONE, true, false},
                 {RUN_LOG_PORT_BACK, false, true},
                 {RUN_LOG_PORT_NOT_BACK, false, false}};
    for (const auto& kind : kinds)
    {
        if (head.rfind(kind.prefix, 0) != 0)
            continue;
        double value = 0;
        if (!secondsAfter(head, kind.prefix, value))
            return log.fail(message.line,
                            "the port's time " + quoted(head) + " is not seconds as a run writes them");
        if (kind.gone)
            series.portGone(value);
        else
            series.portBack(value, kind.back);
        return true;
    }
    return true;
}

// The seconds in "<prefix>12.345 s...".
bool RunLogParser::secondsAfter(const std::string& head, const char* prefix, double& value)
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

// Everything a series needs was read, the reports after the table, and the table as long as the
// answers.
bool RunLogParser::checkComplete()
{
    if (!tableLine)
    {
        if (!notRun.empty())
            return log.fail(lastLine, "no empty-read table: the run did not take place (" + notRun + ")");
        // The port opened and the log stops there: a run that was killed while it sent its requests.
        if (openedPort.empty())
            return log.fail(lastLine, "no empty-read table in this log");
        return readCutShort();
    }
    const ReportFields& f = reports.fields();
    // Stopped after whole lines before the reports were written whole: what there is, marked cut short.
    if (!f.paramsLine || *f.paramsLine < tableEnd || !f.resultLine || *f.resultLine < tableEnd)
        return readCutShort();
    if (!f.length)
        return log.fail(*f.paramsLine, "the parameter report has no \"" RUN_LOG_REALTIME_LENGTH "\"");
    if (series.answerBytes != series.emptyReads.size())
        return log.fail(tableEnd, "the empty-read table has " + std::to_string(series.emptyReads.size()) +
                                      " rows, but the run's answer length (" RUN_LOG_REALTIME_LENGTH ") is " +
                                      std::to_string(series.answerBytes));
    if (!f.dropped || !f.received || !f.rate)
        return log.fail(*f.resultLine, std::string("the result report has no \"") +
                                           (!f.dropped    ? RUN_LOG_DROPPED
                                            : !f.received ? RUN_LOG_RECEIVED
                                                          : RUN_LOG_PACKET_PER_SEC) +
                                           "\"");
    if (!f.port)
        series.port = openedPort;
    // A scripted run's log ends on its answer times: without them the log stops after the result report.
    if (scripted && !finished && !answersListed)
        series.cutShort = true;
    return checkAnswerTimes();
}

// The answer times against the count of their report: fewer are those of a log cut short in their rows,
// more are none a run writes.
bool RunLogParser::checkAnswerTimes()
{
    const uint64_t times = series.answerTimes.count();
    if (!series.timed || series.answerCount == 0 || times == series.answerCount)
        return true;
    if (times > series.answerCount)
        return log.fail(rows.lastLine(), "the answer times hold " + std::to_string(times) +
                                             " answers, but their report counts " +
                                             std::to_string(series.answerCount));
    series.cutShort = true;
    return true;
}

// A log that stops after whole lines before the run's reports are whole: the table as far as it goes,
// and of the rest what was written.
bool RunLogParser::readCutShort()
{
    const ReportFields& f = reports.fields();
    series.cutShort = true;
    if (!f.port)
        series.port = openedPort;
    if (!f.length)
        series.answerBytes = static_cast<uint32_t>(series.emptyReads.size());
    // Killed before its result report: the figures of its intervals so far.
    if (!f.resultLine && !series.intervals.empty())
    {
        uint64_t received = 0;
        uint64_t dropped = 0;
        for (const IntervalLine& i : series.intervals)
        {
            received += i.received;
            dropped += i.dropped;
        }
        series.received = static_cast<uint32_t>(std::min<uint64_t>(received, UINT32_MAX));
        series.dropped = static_cast<uint32_t>(std::min<uint64_t>(dropped, UINT32_MAX));
        const double seconds = series.intervals.back().endSec;
        series.answersPerSecond = seconds > 0 ? static_cast<double>(received) / seconds : 0.0;
    }
    return checkAnswerTimes();
}

} // namespace runlog
