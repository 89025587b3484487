#pragma once

#include <wx/log.h>

// What of the log a scripted run shows on standard error: the log file gets every message, the console
// only what the operator needs there. Installed in front of the log's targets for the run's life, and
// taken away again when it goes.
class ConsoleFilter : public wxLog
{
public:
    enum class Show
    {
        Everything,  // -v: every message, as the log has it
        Diagnostics, // every message but those written inside a FileOnly scope (reports, intervals)
        ErrorsOnly,  // -q: warnings, errors, and the messages that say why a run failed
    };

    explicit ConsoleFilter(Show show);
    ~ConsoleFilter() override;
    ConsoleFilter(const ConsoleFilter&) = delete;
    ConsoleFilter& operator=(const ConsoleFilter&) = delete;

    // While one lives, messages go to the log file only (with Show::Everything to both).
    class FileOnly
    {
    public:
        FileOnly();
        ~FileOnly();
        FileOnly(const FileOnly&) = delete;
        FileOnly& operator=(const FileOnly&) = delete;
    };

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    bool toConsole(wxLogLevel level, const wxString& msg) const;

    Show show;
    wxLog* previous; // the log's own targets: console and file
    wxLog* fileOnly; // the file's target alone; null when there is no console to spare
};
