#pragma once

#include "chart/LogError.h"
#include "chart/LogFields.h"
#include "chart/ReportReader.h"
#include "chart/RowReader.h"
#include "chart/RunSeries.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace runlog
{

// Reads log text into a series, line by line, holding one message at a time (and none of the rows of
// the tables and answer times, which are read as they come); the caller only gets the series when
// everything read.
class RunLogParser
{
public:
    RunLogParser(const std::string& fileName, std::string& error)
        : log(fileName, error), fileName(fileName), rows(log, series), reports(log, series)
    {
    }

    // True with out filled; false with the error set and out as it was.
    bool read(std::istream& in, RunSeries& out);

private:
    bool nextLine(std::istream& in, std::vector<char>& buffer, std::string& line);
    bool take(const std::string& line);
    bool endMessage();
    bool readMessage(const LogMessage& message);
    bool readTitle(const LogMessage& message);
    bool readMarks(const LogMessage& message);
    bool readOutage(const LogMessage& message);
    static bool secondsAfter(const std::string& head, const char* prefix, double& value);
    bool checkComplete();
    bool checkAnswerTimes();
    bool readCutShort();

    LogError log;
    const std::string& fileName;
    RunSeries series;
    RowReader rows;
    ReportReader reports;
    std::size_t lastLine = 0;
    bool tooLong = false;
    // The message in progress, and the rows awaited after a title (they are the next message).
    LogMessage current;
    LogRows rowsAwaited = LogRows::none;
    std::size_t titleLine = 0;
    std::optional<std::size_t> tableLine;
    std::size_t tableEnd = 0;
    std::string openedPort;
    // The message that says why the run did not take place, when the log has one.
    std::string notRun;
    // What tells a scripted run's log (interval lines, the LINK section, answer times) from the dialogue's,
    // and what ends a whole log of each: the dialogue's closing message, or the answer times' rows.
    bool scripted = false;
    bool finished = false;
    bool answersListed = false;
    double lastIntervalSec = 0;
};

} // namespace runlog
