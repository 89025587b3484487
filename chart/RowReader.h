#pragma once

#include "chart/LogError.h"
#include "chart/RunSeries.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace runlog
{

// The kinds of rows that follow a title as the next message.
enum class LogRows
{
    none,
    table,       // "position;count", the empty-read table
    answerTimes, // "request;microseconds", every answer's time (older logs)
    histogram,   // "microseconds;count", the answer-time histogram
};

// Reads the rows of a table or list as they come, straight into the series, so that none is held.
class RowReader
{
public:
    RowReader(const LogError& log, RunSeries& series) : log(log), series(series) {}

    // Rows of the kind begin on the given line (that of the message after the title).
    void start(LogRows kind, std::size_t line);
    // One row. A list of no rows is one empty line; an empty first line with rows after it is a row that
    // does not read. False with the error set.
    bool read(const std::string& row, std::size_t line);
    // The rows end: the kind they were (none when no rows were in progress).
    LogRows stop();

    LogRows kind() const { return rows; }
    // The line of the last row read.
    std::size_t lastLine() const { return rowsEnd; }

private:
    bool readRowOf(const std::string& row, std::size_t line);
    bool readTableRow(const std::string& row, std::size_t line);
    bool readAnswerTimeRow(const std::string& row, std::size_t line);
    bool readHistogramRow(const std::string& row, std::size_t line);

    const LogError& log;
    RunSeries& series;
    LogRows rows = LogRows::none;
    std::size_t rowsStart = 0;
    std::size_t rowsEnd = 0;
    bool emptyRows = false;
    uint32_t lastRequest = 0;
    uint64_t lastHistogramUs = 0;
};

} // namespace runlog
