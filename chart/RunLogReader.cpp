#include "chart/RunLogReader.h"
#include "chart/RunLogText.h"
#include "chart/LinkSection.h"

#include "chart/AnswerTimeLog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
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

// Lines without their "\n" or "\r\n"; text after the last line end is a line of its own.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string::size_type stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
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

// Reads log text into a series; the caller only swaps the result in when everything read.
class Reader
{
public:
    Reader(const std::string& fileName, std::string& error) : fileName(fileName), error(error) {}

    bool read(const std::string& text, RunSeries& out)
    {
        const std::vector<std::string> lines = splitLines(text);
        if (lines.empty())
            return fail(1, "the file is empty: not a serialtest log");
        if (!isStamped(lines[0]))
            return fail(1, "not a serialtest log: its lines start with a time stamp \"hh:mm:ss: \"");
        lastLine = lines.size();
        // Every line the program writes ends in a line end: a last line without one was cut in the middle
        // (a count cut short reads as another number), so the log is damaged. Only the dialogue's closing
        // message, which holds no figure, is taken without its line end (a copy an editor saved).
        if (text.back() != '\n' && lines.back() != lines.back().substr(0, 10) + RUN_LOG_FINISHED)
            return fail(lastLine, "the line is cut short: the file ends in the middle of it (a damaged log)");
        messages = splitMessages(lines);
        series.logName = fileName.substr(fileName.find_last_of("/\\") + 1);
        series.startTime = startTimeFromLogName(fileName);
        if (series.startTime.empty())
            series.startTime = lines[0].substr(0, 8);
        if (!readMessages() || !checkComplete())
            return false;
        out = std::move(series);
        return true;
    }

private:
    // The messages of the log, each with the unstamped lines that continue it.
    static std::vector<Message> splitMessages(const std::vector<std::string>& lines)
    {
        std::vector<Message> split;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            if (isStamped(lines[i]))
                split.push_back({i + 1, {lines[i].substr(10)}});
            else
                split.back().lines.push_back(lines[i]);
        }
        return split;
    }

    // The table, the reports and the port's messages, in the order the run wrote them.
    bool readMessages()
    {
        enum
        {
            other,
            params,
            result,
            link,
            answers
        } report = other;
        for (std::size_t m = 0; m < messages.size(); ++m)
        {
            const Message& message = messages[m];
            const std::string& head = message.lines[0];
            if (head == tableTitle)
            {
                if (!readTableAt(m))
                    return false;
                ++m;
                continue;
            }
            if (head == answerTimesTitle)
            {
                if (series.timed)
                    return fail(message.line, "a second list of answer times");
                if (message.lines.size() > 1)
                    return fail(message.line + 1, "unexpected text after \"" + head + "\"");
                if (m + 1 == messages.size())
                {
                    series.cutShort = true;
                    continue;
                }
                series.timed = true;
                if (!readAnswerTimes(messages[++m]))
                    return false;
                continue;
            }
            if (head.rfind(RUN_LOG_INTERRUPTED, 0) == 0)
                series.interrupted = true;
            if (head.rfind(openedPrefix, 0) == 0 && openedPort.empty())
                openedPort = head.substr(openedPrefix.size());
            else if (head.rfind(RUN_LOG_CANNOT_OPEN, 0) == 0 ||
                     head.rfind(RUN_LOG_LENGTH_TOO_LARGE, 0) == 0 ||
                     head.rfind(RUN_LOG_CANNOT_ALLOCATE, 0) == 0)
                notRun = head;

            if (head == RUN_LOG_PARAMS_HEADING)
            {
                report = params;
                paramsLine = message.line;
            }
            else if (head == RUN_LOG_RESULT_HEADING)
            {
                report = result;
                resultLine = message.line;
            }
            else if (head == linkSection::title)
                report = link;
            else if (head == RUN_LOG_ANSWER_TIME_HEADING)
                report = answers;
            else if (head.empty() || head[0] != '\t')
                report = other;
            else if (report == answers && !readAnswerSummary(message))
                return false;
            else if (report == params && !readParam(message))
                return false;
            else if (report == result && !readResult(message))
                return false;
            else if (report == link && !readLink(message))
                return false;
        }
        return true;
    }

    // The title at message m and the table in the message after it.
    bool readTableAt(std::size_t m)
    {
        const Message& message = messages[m];
        if (tableAt)
            return fail(message.line, "a second empty-read table (the first is at line " +
                                          std::to_string(messages[*tableAt].line) + ")");
        if (message.lines.size() > 1)
            return fail(message.line + 1, "unexpected text after \"" + tableTitle + "\"");
        tableAt = m;
        // A log that stops at the title (after whole lines) has no rows yet: read as cut short.
        if (m + 1 == messages.size())
            return true;
        return readTable(messages[m + 1]);
    }

    // Everything a series needs was read, the reports after the table, and the table as long as the
    // answers.
    bool checkComplete()
    {
        if (!tableAt)
        {
            if (!notRun.empty())
                return fail(lastLine, "no empty-read table: the run did not take place (" + notRun + ")");
            // The port opened and the log stops there: a run that was killed while it sent its requests.
            if (openedPort.empty())
                return fail(lastLine, "no empty-read table in this log");
            return readCutShort();
        }
        const std::size_t tableEnd =
            *tableAt + 1 == messages.size()
                ? messages[*tableAt].line
                : messages[*tableAt + 1].line + messages[*tableAt + 1].lines.size() - 1;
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

    // One row "position;count" per line, positions 0, 1, 2, ... in order. A table of no rows (a run
    // with answers of no bytes) is one empty line.
    bool readTable(const Message& table)
    {
        if (table.lines.size() == 1 && table.lines[0].empty())
            return true;
        for (std::size_t r = 0; r < table.lines.size(); ++r)
        {
            const std::string& row = table.lines[r];
            const std::size_t line = table.line + r;
            const std::string::size_type semicolon = row.find(';');
            if (semicolon == std::string::npos || !isTableNumber(row.substr(0, semicolon)) ||
                !isTableNumber(row.substr(semicolon + 1)))
                return fail(line,
                            "row " + quoted(row) + " of the empty-read table is not \"position;count\"");
            uint32_t position = 0;
            uint32_t count = 0;
            if (!parseCount(row.substr(0, semicolon), position) || position != series.emptyReads.size())
                return fail(line, "position " + quoted(row.substr(0, semicolon)) + " where " +
                                      std::to_string(series.emptyReads.size()) +
                                      " was expected (a position is missing or repeated)");
            if (!parseCount(row.substr(semicolon + 1), count))
                return fail(line, "count " + quoted(row.substr(semicolon + 1)) +
                                      " is out of range (above 32 bits)");
            series.emptyReads.push_back(count);
        }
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
                hex->find_first_not_of("0123456789abcdef") != std::string::npos)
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

    // One row "request;microseconds" per received answer, the requests rising. No rows (a run that
    // received no answer) is one empty line.
    bool readAnswerTimes(const Message& rows)
    {
        if (rows.lines.size() == 1 && rows.lines[0].empty())
            return true;
        for (std::size_t r = 0; r < rows.lines.size(); ++r)
        {
            uint32_t request = 0;
            uint64_t us = 0;
            if (!parseAnswerTimeRow(rows.lines[r], request, us))
                return fail(rows.line + r, "row " + quoted(rows.lines[r]) +
                                               " of the answer times is not \"request;microseconds\"");
            if (!series.answerRequests.empty() && request <= series.answerRequests.back())
                return fail(rows.line + r, "request " + std::to_string(request) + " after request " +
                                               std::to_string(series.answerRequests.back()) +
                                               ": the answer times are not in request order");
            series.answerRequests.push_back(request);
            series.answerUs.push_back(us);
        }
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
    std::optional<double> linkShare;
    std::size_t lastLine = 0;
    std::vector<Message> messages;
    std::optional<std::size_t> tableAt;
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
    return Reader(fileName, error).read(text, series);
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
    if (static_cast<uint64_t>(st.st_size) > maxRunLogBytes)
    {
        error = path + ": too large for a serialtest log (" + std::to_string(st.st_size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in)
    {
        text.resize(static_cast<std::size_t>(st.st_size));
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof())
    {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    return parseRunLog(text, path, series, error);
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
