#include "services/Logger.h"
#include "services/LogFileState.h"
#include "services/TextCodec.h"
#include "platform/FileOpen.h"
#include "platform/WholeLines.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

wxLog* Logger::fileTarget = NULL;

namespace
{
// The console's target while the log runs (owned by the chain); null before initLog and after closeLog.
wxLog* consoleTarget = NULL;
// The reason the log file stopped taking messages; 0 while it takes them all.
int fileFailure = 0;
bool startOnConsole = true;

// Stands in for the file target when the log file cannot be created, so the chain does not fall back
// to standard error and show every message twice.
class DiscardingLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

// The stream target on the log file, which also notices when the file stops taking what is written (a
// full disk) and then says so once on the console: the console's copy is then the complete one. Each
// message goes to the file whole or not at all, and none after the first that did not: a message
// continued after a gap would read as the cut one's end (a count "6788" cut after "67" and followed by
// "12" reads "6712"), so the file ends at its last whole message.
class LogFileTarget : public wxLogStderr
{
public:
    LogFileTarget(FILE* file, const wxString& path)
        : wxLogStderr(file, TextCodec::conv()), path(path), lines(file)
    {
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        wxLogStderr::DoLogRecord(level, msg, info);
        if (lines.reason() == 0 || warned || consoleTarget == NULL)
            return;
        warned = true;
        const wxString warning = wxString::Format(wxT("Cannot write log file %s: %s"), path,
                                                  wxString(std::strerror(lines.reason()), TextCodec::conv()));
        consoleTarget->LogRecord(wxLOG_Warning, warning, info);
    }

    // The bytes a stream target writes, in one write of the whole message.
    void DoLogText(const wxString& msg) override
    {
        const wxCharBuffer bytes = PrepareForOutput(msg);
        if (!lines.write(bytes.data(), bytes.length()) && fileFailure == 0)
            fileFailure = lines.reason();
    }

private:
    const wxString path;
    WholeLines lines;
    bool warned = false;
};
} // namespace

void Logger::initLog(const wxString& path)
{
    // The path's bytes by the program's text rule, so a log beside an executable in a folder of any name
    // is found; binary, the same bytes on every system.
    FILE* file = NULL;
    int reason = ENOENT;
    const wxCharBuffer bytes = path.mb_str(TextCodec::conv());
    if (bytes.data() != NULL && (bytes.length() > 0 || path.empty()))
    {
        errno = 0;
        file = openFileForWriting(std::string(bytes.data(), bytes.length()));
        reason = errno != 0 ? errno : EIO;
    }

    fileFailure = 0;
    if (file != NULL)
        fileTarget = new LogFileTarget(file, path);
    else
        fileTarget = new DiscardingLog();
    // Whatever was active before is the library's default target, made on demand if something logged
    // early; nothing else refers to it once replaced, so release it rather than leak it.
    delete wxLog::SetActiveTarget(fileTarget);

    // "Finished!" names a file that exists; where none could be made, the warning says why instead. Kept to
    // the file (logged before the console joins) where the run names its log elsewhere.
    const bool startToFileOnly = file != NULL && !startOnConsole;
    if (startToFileOnly)
        wxLogMessage(wxT("Logger::initLog() Finished! - %s"), path);

    consoleTarget = new wxLogStderr(NULL, TextCodec::conv());
    // Installs itself as the active target and hands every message on to fileTarget as well.
    new wxLogChain(consoleTarget);

    if (file == NULL)
        wxLogWarning(wxT("Cannot create log file: %s: %s"), path,
                     wxString(std::strerror(reason), TextCodec::conv()));
    else if (!startToFileOnly)
        wxLogMessage(wxT("Logger::initLog() Finished! - %s"), path);
}

void Logger::log(const wxChar* format, ...)
{
    // A va_list gives the formatter no argument types, so convert the format the way wx's own
    // variadic functions do: "%s" then reads wide text instead of narrow text.
    wxFormatString converted(format);
    const wchar_t* wideFormat = converted;

    va_list args;
    va_start(args, format);
    const wxString message = wxString::FormatV(wxString(wideFormat), args);
    va_end(args);
    wxLogMessage(wxT("%s"), message);
}

void Logger::closeLog()
{
    consoleTarget = NULL;
    wxLog* previous = wxLog::SetActiveTarget(fileTarget);
    // Deleting the chain deletes the console target with it, never fileTarget.
    if (previous != NULL && previous != fileTarget)
        delete previous;
}

void Logger::logLine(int level, const wxChar* text)
{
    // The text is always the argument of a literal format, so percent signs in it are written verbatim.
    if (level == 1)
        wxLogWarning(wxT("%s"), text);
    else if (level == 2)
        wxLogError(wxT("%s"), text);
    else
        wxLogMessage(wxT("%s"), text);
}

void Logger::logLine(int level, const wxString& text)
{
    logLine(level, text.wc_str());
}

void Logger::logTimedLine(int level, const wxString& text)
{
    // "%l": the milliseconds within the current second, three digits.
    logLine(level, wxDateTime::UNow().Format(wxT("%l")) + text);
}

int logFileFailure()
{
    return fileFailure;
}

void showLogStartOnConsole(bool show)
{
    startOnConsole = show;
}
