#pragma once

#include "services/Logger.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogText.h"

#include <wx/string.h>

#include <algorithm>
#include <functional>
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

inline std::vector<std::string> messageLines(const std::string& text, std::vector<std::string>& unstamped)
{
    std::vector<std::string> out = stampedMessages(text, unstamped);
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const std::string& message)
                             { return message.rfind(logStartPrefix, 0) == 0; }),
              out.end());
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
