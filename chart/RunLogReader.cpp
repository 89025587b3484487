/*
 * Turns a serialtest log, given as text or as a file, into a RunSeries, and sorts runs by their
 * start. Both readers hand a stream to a RunLogParser made for that one call, which reports
 * through the caller's error string. The start time is cut from a log name of one strict form, and
 * the ordering uses the same match before it looks for a counter.
 */
#include "chart/RunLogReader.h"
#include "chart/LogFields.h"
#include "chart/RunLogParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

bool parseRunLog(const std::string& text, const std::string& fileName, RunSeries& series, std::string& error)
{
    std::istringstream in(text);
    return runlog::RunLogParser(fileName, error).read(in, series);
}

bool readRunLog(const std::string& path, RunSeries& series, std::string& error)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // stat follows links, so a link to a regular file passes. Checked before the open, since
    // opening a pipe for reading could wait for a writer.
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
    return runlog::RunLogParser(path, error).read(in, series);
}

std::string startTimeFromLogName(const std::string& fileName)
{
    // A Windows path separates its folders with '\\' (or '/'); a log's own name has neither.
    const std::string::size_type slash = fileName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // serialtest-YYYY.MM.DD-hh.mm.ss, then ".txt" or "-k.txt".
    const std::string prefix = "serialtest-";
    const std::string shape = "dddd.dd.dd-dd.dd.dd";
    // At least 11 + 19 + 4 = 34 characters, so the cuts below stay inside the name.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + shape.size() + 4)
        return std::string();
    const std::string stamp = name.substr(prefix.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !runlog::isDigit(stamp[i]) : stamp[i] != shape[i])
            return std::string();
    // Then ".txt", or "-k.txt", or a unit's name of a run of several ports ("-ttyUSB0.txt",
    // "-ttyUSB0-k.txt").
    const std::string rest = name.substr(prefix.size() + shape.size());
    if (rest != ".txt" &&
        !(rest.size() > 5 && rest[0] == '-' && rest.compare(rest.size() - 4, 4, ".txt") == 0))
        return std::string();
    return stamp.substr(0, 4) + "-" + stamp.substr(5, 2) + "-" + stamp.substr(8, 2) + " " +
           stamp.substr(11, 2) + ":" + stamp.substr(14, 2) + ":" + stamp.substr(17, 2);
}

void orderRunsByStart(std::vector<RunSeries>& runs)
{
    // The counter k of a log "...-k.txt" of the usual form; -1 for the first log of its second.
    const auto counter = [](const RunSeries& run)
    {
        // This also makes the name long enough for the fixed cut below, which needs logName
        // without a folder.
        if (startTimeFromLogName(run.logName).empty())
            return -1LL;
        const std::string tail = run.logName.substr(std::string("serialtest-dddd.dd.dd-dd.dd.dd").size());
        const std::string digits = tail.size() > 5 ? tail.substr(1, tail.size() - 5) : std::string();
        // Up to 16 characters means at most 11 digits between the dash and ".txt", which a long
        // long holds.
        return tail.size() > 16 || !runlog::allDigits(digits) ? -1LL : std::stoll(digits);
    };
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const RunSeries& a, const RunSeries& b) {
                         // Counters compare as numbers, so "-10" comes after "-9"; equal runs keep
                         // their given order.
                         return a.startTime != b.startTime ? a.startTime < b.startTime
                                                           : counter(a) < counter(b);
                     });
}
