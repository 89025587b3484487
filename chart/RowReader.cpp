/*
 * Turns the rows that follow a log title straight into figures of the series. RunLogParser calls
 * start with the kind and the first row's line, read for that row and the unstamped lines after
 * it, then stop at the next stamp or the end of the log. A row must parse and continue the order
 * of the row before it, or read returns false with the error set through log.
 */
#include "chart/RowReader.h"
#include "chart/AnswerTimeLog.h"
#include "chart/LogFields.h"

namespace runlog
{

void RowReader::start(LogRows kind, std::size_t line)
{
    rows = kind;
    rowsStart = line;
}

LogRows RowReader::stop()
{
    // The caller learns from the returned kind whether a table ended; rowsEnd stays as it is, so
    // lastLine still answers after the stop.
    const LogRows was = rows;
    rows = LogRows::none;
    return was;
}

// One row of the rows in progress. A list of no rows is one empty line; an empty first line with rows
// after it is a row that does not read.
bool RowReader::read(const std::string& row, std::size_t line)
{
    rowsEnd = line;
    // Whether an empty first line is an empty list or a bad row shows only when another line
    // follows, so the decision waits.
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

bool RowReader::readRowOf(const std::string& row, std::size_t line)
{
    if (rows == LogRows::table)
        return readTableRow(row, line);
    if (rows == LogRows::answerTimes)
        return readAnswerTimeRow(row, line);
    // Any kind but the two above lands here, none included, so read belongs between start and
    // stop.
    return readHistogramRow(row, line);
}

// One row "position;count" of the table, positions 0, 1, 2, ... in order.
bool RowReader::readTableRow(const std::string& row, std::size_t line)
{
    const std::string::size_type semicolon = row.find(';');
    if (semicolon == std::string::npos || !isTableNumber(row.substr(0, semicolon)) ||
        !isTableNumber(row.substr(semicolon + 1)))
        return log.fail(line, "row " + quoted(row) + " of the empty-read table is not \"position;count\"");
    uint32_t position = 0;
    uint32_t count = 0;
    // The rows stored so far give the position due: after positions 0 and 1 the size is 2, so
    // "3;7" fails.
    if (!parseCount(row.substr(0, semicolon), position) || position != series.emptyReads.size())
        return log.fail(line, "position " + quoted(row.substr(0, semicolon)) + " where " +
                                  std::to_string(series.emptyReads.size()) +
                                  " was expected (a position is missing or repeated)");
    // The digits were checked above, so only the size can fail here: 4294967295 passes, 4294967296
    // does not.
    if (!parseCount(row.substr(semicolon + 1), count))
        return log.fail(line,
                        "count " + quoted(row.substr(semicolon + 1)) + " is out of range (above 32 bits)");
    series.emptyReads.push_back(count);
    return true;
}

// One row "request;microseconds" per received answer, the requests rising.
bool RowReader::readAnswerTimeRow(const std::string& row, std::size_t line)
{
    uint32_t request = 0;
    uint64_t us = 0;
    if (!parseAnswerTimeRow(row, request, us))
        return log.fail(line, "row " + quoted(row) + " of the answer times is not \"request;microseconds\"");
    // While no answer is stored there is nothing to compare with, so a first request 0 passes
    // although lastRequest starts at 0.
    if (series.answerTimes.count() != 0 && request <= lastRequest)
        return log.fail(line, "request " + std::to_string(request) + " after request " +
                                  std::to_string(lastRequest) +
                                  ": the answer times are not in request order");
    lastRequest = request;
    series.answerTimes.add(us);
    return true;
}

// One row "microseconds;count" per bucket in use, rising.
bool RowReader::readHistogramRow(const std::string& row, std::size_t line)
{
    uint64_t us = 0;
    uint64_t count = 0;
    if (!parseAnswerHistogramRow(row, us, count))
        return log.fail(line, "row " + quoted(row) + " of the answer times is not \"microseconds;count\"");
    if (series.answerTimes.count() != 0 && us <= lastHistogramUs)
        return log.fail(line, "the answer times are not rising at " + quoted(row));
    lastHistogramUs = us;
    series.answerTimes.add(us, count);
    return true;
}

} // namespace runlog
