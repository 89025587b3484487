#pragma once

#include <wx/string.h>

class wxLog;

// Log set-up and the one printf-style message function. After initLog every message goes to the log
// file and to the console (standard error); after closeLog to the file only.
class Logger
{
public:
    // Creates (or empties) the log file and starts logging to file and console. When the file cannot be
    // created, messages go to the console only and one warning names the path and the system's reason;
    // the start-up line "Finished!" then does not appear, since there is no file it could name.
    static void initLog(const wxString& path);
    // One message at the ordinary level. The format is always a literal; "%s" takes wide text
    // (const wchar_t*, for example wxString::wc_str()), so outside text goes in verbatim.
    static void log(const wxChar* format, ...);
    // Ends the console output; the file target stays active and open until the process ends.
    static void closeLog();

    // Level 1 warning, 2 error, anything else an ordinary message; the text is written verbatim.
    static void logLine(int level, const wxChar* text);
    static void logLine(int level, const wxString& text);
    // As logLine, with the three-digit millisecond stamp of the current time in front.
    static void logTimedLine(int level, const wxString& text);

private:
    static wxLog* fileTarget;
};
