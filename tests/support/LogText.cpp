/*
 * Takes log text apart for checks by splitting it into lines, testing each for a time stamp and
 * cutting the stamp off. logMessages and stampedMessages share these steps and differ only in what
 * they do with a line that has no stamp.
 */
#include "tests/support/LogText.h"

#include <cctype>

const std::string logStartPrefix = "Logger::initLog() Finished! - ";

namespace
{
const std::size_t stampLength = 10; // "hh:mm:ss: "
} // namespace

bool digitsAt(const std::string& text, std::size_t from, std::size_t count)
{
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool hasLogStamp(const std::string& line)
{
    // The order matters: each digitsAt call also proves the line long enough for the index after
    // it, and the last one ensures compare does not start past the end and throw.
    return digitsAt(line, 0, 2) && line[2] == ':' && digitsAt(line, 3, 2) && line[5] == ':' &&
           digitsAt(line, 6, 2) && line.compare(8, 2, ": ") == 0;
}

std::vector<std::string> splitOn(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        // Steps over the separator: "a,,b," split on ',' gives "a", "" and "b", and empty text
        // gives no parts.
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> splitLines(const std::string& text)
{
    return splitOn(text, '\n');
}

std::vector<std::string> logMessages(const std::string& text)
{
    std::vector<std::string> messages;
    for (const std::string& line : splitLines(text))
    {
        // An unstamped line with no message before it is kept as a message of its own, so stray
        // leading output still shows up in comparisons.
        if (hasLogStamp(line))
            messages.push_back(line.substr(stampLength));
        else if (!messages.empty())
            messages.back() += "\n" + line;
        else
            messages.push_back(line);
    }
    return messages;
}

std::vector<std::string> stampedMessages(const std::string& text, std::vector<std::string>& unstamped)
{
    std::vector<std::string> messages;
    for (const std::string& line : splitLines(text))
    {
        if (hasLogStamp(line))
            messages.push_back(line.substr(stampLength));
        else
            unstamped.push_back(line);
    }
    return messages;
}
