#include "app/ConsoleFilter.h"

#include "services/LogFileState.h"

namespace
{
ConsoleFilter::Kind currentKind = ConsoleFilter::Kind::Diagnostic;
} // namespace

ConsoleFilter::As::As(Kind kind) : outer(currentKind)
{
    currentKind = kind;
}

ConsoleFilter::As::~As()
{
    currentKind = outer;
}

ConsoleFilter::ConsoleFilter(Show show) : show(show), previous(wxLog::GetActiveTarget()), fileOnly(nullptr)
{
    // The log's console and file targets are chained (Logger::initLog): the chain's old target is the
    // file's. Without a chain (no console) everything goes where it went.
    if (wxLogChain* chain = dynamic_cast<wxLogChain*>(previous))
        fileOnly = chain->GetOldLog();
    wxLog::SetActiveTarget(this);
}

ConsoleFilter::~ConsoleFilter()
{
    wxLog::SetActiveTarget(previous);
}

// Through the log's chain with the file's part held back: the console's target alone.
void ConsoleFilter::toConsoleOnly(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxLogChain* chain = dynamic_cast<wxLogChain*>(previous);
    if (chain == nullptr || !toConsole(show, Kind::ConsoleWords, level))
        return;
    if (clearConsole)
        clearConsole();
    chain->PassMessages(false);
    chain->LogRecord(level, msg, info);
    chain->PassMessages(true);
}

bool ConsoleFilter::toConsole(Show show, Kind kind, wxLogLevel level)
{
    switch (show)
    {
    case Show::Everything:
        return kind != Kind::ConsoleWords;
    case Show::Diagnostics:
        return kind != Kind::Report && kind != Kind::InternalWords;
    case Show::ErrorsOnly:
        break;
    }
    return (level <= wxLOG_Warning || kind == Kind::Failure) && kind != Kind::ConsoleWords;
}

void ConsoleFilter::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    if (currentKind == Kind::ConsoleWords)
    {
        toConsoleOnly(level, msg, info);
        return;
    }
    const bool console = fileOnly == nullptr || toConsole(show, currentKind, level) || logFileFailure() != 0;
    if (console && clearConsole)
        clearConsole();
    wxLog* target = console ? previous : fileOnly;
    if (target != nullptr)
        target->LogRecord(level, msg, info);
    // The message the file just refused: the console has it instead (the file takes no more).
    if (!console && logFileFailure() != 0 && previous != nullptr)
    {
        if (clearConsole)
            clearConsole();
        previous->LogRecord(level, msg, info);
    }
}
