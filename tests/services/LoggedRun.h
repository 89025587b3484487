#pragma once

#include "services/Logger.h"
#include "tests/support/ChildProcess.h"

#include <wx/string.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// What one child process logged, as the lines land in the log file and on the console, with the stream
// target's "hh:mm:ss: " stamp taken off and the start-up line of the log left out.
struct LoggedRun
{
    int exitCode = -1;
    std::vector<std::string> fileLines;
    std::vector<std::string> consoleLines;
    // Lines that did not start with the stream target's stamp (kept whole).
    std::vector<std::string> unstamped;
};

// True when text[from, from + count) holds decimal digits only.
inline bool digitsAt(const std::string& text, std::size_t from, std::size_t count)
{
    if (text.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

inline std::vector<std::string> messageLines(const std::string& text, std::vector<std::string>& unstamped)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        const bool stamped = digitsAt(line, 0, 2) && line[2] == ':' && digitsAt(line, 3, 2) &&
                             line[5] == ':' && digitsAt(line, 6, 2) && line.compare(8, 2, ": ") == 0;
        if (!stamped)
        {
            unstamped.push_back(line);
            continue;
        }
        const std::string message = line.substr(10);
        if (message.rfind("Logger::initLog() Finished! - ", 0) == 0)
            continue;
        out.push_back(message);
    }
    return out;
}

// Starts the log on a fresh file in a child, runs body there and ends the log.
inline LoggedRun runLogged(const std::function<void()>& body)
{
    TempDir tmp;
    const std::string logPath = tmp.path() + "/run.txt";
    const ChildResult child = runInChild(
        [&]
        {
            Logger::initLog(wxString::FromUTF8(logPath));
            body();
            Logger::closeLog();
        });
    LoggedRun run;
    run.exitCode = child.exitCode;
    run.fileLines = messageLines(readFile(logPath), run.unstamped);
    run.consoleLines = messageLines(child.stderrText, run.unstamped);
    return run;
}
