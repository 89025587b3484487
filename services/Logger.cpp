#include "services/Logger.h"

#include <wx/datetime.h>
#include <wx/log.h>

#include <cstdarg>
#include <cstdio>

wxLog* Logger::fileTarget = NULL;

namespace
{
// Stands in for the file target when the log file cannot be created, so the chain does not fall back
// to standard error and show every message twice.
class DiscardingLog : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};
} // namespace

void Logger::initLog(const wxString& path)
{
    FILE* file = NULL;
    const wxCharBuffer bytes = path.mb_str(wxConvLibc);
    // A path with no form in the locale's encoding counts as a file that cannot be created.
    if (bytes.data() != NULL && (bytes.length() > 0 || path.empty()))
        file = fopen(bytes.data(), "w");

    if (file != NULL)
        fileTarget = new wxLogStderr(file);
    else
        fileTarget = new DiscardingLog();
    // Whatever was active before is the library's default target, made on demand if something logged
    // early; nothing else refers to it once replaced, so release it rather than leak it.
    delete wxLog::SetActiveTarget(fileTarget);

    wxLog* consoleTarget = new wxLogStderr();
    // Installs itself as the active target and hands every message on to fileTarget as well.
    new wxLogChain(consoleTarget);

    if (file == NULL)
        wxLogWarning(wxT("Cannot create log file: %s"), path);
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
