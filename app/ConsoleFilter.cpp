#include "app/ConsoleFilter.h"

#include "chart/RunLogText.h"

namespace
{
int fileOnlyScopes = 0;

// The messages that say why a run failed or what it could not write: shown even with -q.
// A port that went away, came back or did not, is told as well.
const char* const failurePrefixes[] = {
    RUN_LOG_CANNOT_OPEN,        "Reason: ",          RUN_LOG_LENGTH_TOO_LARGE,
    RUN_LOG_CANNOT_ALLOCATE,    RUN_LOG_ONLY_ERRORS, "Cannot write",
    RUN_LOG_PORT_GONE,          RUN_LOG_PORT_BACK,   RUN_LOG_PORT_NOT_BACK,
    "The serial port went away"};
} // namespace

ConsoleFilter::FileOnly::FileOnly()
{
    ++fileOnlyScopes;
}

ConsoleFilter::FileOnly::~FileOnly()
{
    --fileOnlyScopes;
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

bool ConsoleFilter::toConsole(wxLogLevel level, const wxString& msg) const
{
    switch (show)
    {
    case Show::Everything:
        return true;
    case Show::Diagnostics:
        return fileOnlyScopes == 0;
    case Show::ErrorsOnly:
        break;
    }
    if (level <= wxLOG_Warning)
        return true;
    for (const char* prefix : failurePrefixes)
        if (msg.StartsWith(wxString::FromUTF8(prefix)))
            return true;
    return false;
}

void ConsoleFilter::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    wxLog* target = fileOnly == nullptr || toConsole(level, msg) ? previous : fileOnly;
    if (target != nullptr)
        target->LogRecord(level, msg, info);
}
