#pragma once

#include <wx/log.h>

#include <functional>

// What of the log a scripted run shows on standard error: the log file gets every message, the console
// only what the operator needs there. Which messages those are is said by the kind of each message (As),
// never by its words. Once the log file takes no more (a full disk), every message goes to the console
// too: it has nowhere else to go. Installed in front of the log's targets for the run's life, and taken away
// again when it goes.
class ConsoleFilter : public wxLog
{
public:
    enum class Show
    {
        Everything,  // -v: every message, as the log has it
        Diagnostics, // every message but reports (Kind::Report: the reports, the intervals)
        ErrorsOnly,  // -q: warnings, errors, and failures (Kind::Failure: why a run failed, what it could
                     // not write, the port that went and came back)
    };

    // What a message is, for the console. A message logged outside any As scope is a diagnostic.
    enum class Kind
    {
        Diagnostic,
        Failure,
        Report,        // for the log file (with Show::Everything also on the console)
        InternalWords, // the log's line in the program's own names: as Report
        ConsoleWords,  // the same said in words, for the console only (Show::Diagnostics)
    };

    explicit ConsoleFilter(Show show);
    ~ConsoleFilter() override;
    ConsoleFilter(const ConsoleFilter&) = delete;
    ConsoleFilter& operator=(const ConsoleFilter&) = delete;

    // While one lives, messages logged are of its kind (scopes nest: the innermost says).
    class As
    {
    public:
        explicit As(Kind kind);
        ~As();
        As(const As&) = delete;
        As& operator=(const As&) = delete;

    private:
        Kind outer;
    };

    // While one lives, messages go to the log file only (with Show::Everything to both).
    class FileOnly : public As
    {
    public:
        FileOnly() : As(Kind::Report) {}
    };

    // Whether show puts a message of kind at level on the console.
    static bool toConsole(Show show, Kind kind, wxLogLevel level);

    // Called before a message goes to the console (a live line taken away first, so the message has a
    // line of its own); none by default.
    void beforeConsole(std::function<void()> call) { clearConsole = std::move(call); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void toConsoleOnly(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info);

    Show show;
    wxLog* previous; // the log's own targets: console and file
    wxLog* fileOnly; // the file's target alone; null when there is no console to spare
    std::function<void()> clearConsole;
};
