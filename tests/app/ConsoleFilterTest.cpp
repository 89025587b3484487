#include "app/ConsoleFilter.h"

#include <gtest/gtest.h>

namespace
{
using Show = ConsoleFilter::Show;
using Kind = ConsoleFilter::Kind;

struct FilterCase
{
    Show show;
    Kind kind;
    wxLogLevel level;
    bool toConsole;
};

// What each mode shows, by the kind of the message and its level, never by its words.
TEST(ConsoleFilterTest, ShowsAMessageByItsKindAndLevel)
{
    const FilterCase cases[] = {
        {Show::Everything, Kind::Report, wxLOG_Message, true},
        {Show::Everything, Kind::Diagnostic, wxLOG_Message, true},
        {Show::Diagnostics, Kind::Diagnostic, wxLOG_Message, true},
        {Show::Diagnostics, Kind::Failure, wxLOG_Message, true},
        {Show::Diagnostics, Kind::Report, wxLOG_Message, false},
        {Show::ErrorsOnly, Kind::Diagnostic, wxLOG_Message, false},
        {Show::ErrorsOnly, Kind::Report, wxLOG_Message, false},
        {Show::ErrorsOnly, Kind::Failure, wxLOG_Message, true},
        {Show::ErrorsOnly, Kind::Diagnostic, wxLOG_Warning, true},
        {Show::ErrorsOnly, Kind::Diagnostic, wxLOG_Error, true},
        // A line in the program's own names: the console shows its words instead, except with -v, where
        // the console has the log as it is.
        {Show::Everything, Kind::InternalWords, wxLOG_Message, true},
        {Show::Everything, Kind::ConsoleWords, wxLOG_Message, false},
        {Show::Diagnostics, Kind::InternalWords, wxLOG_Message, false},
        {Show::Diagnostics, Kind::ConsoleWords, wxLOG_Message, true},
        {Show::ErrorsOnly, Kind::InternalWords, wxLOG_Message, false},
        {Show::ErrorsOnly, Kind::ConsoleWords, wxLOG_Message, false},
    };
    for (const FilterCase& c : cases)
        EXPECT_EQ(ConsoleFilter::toConsole(c.show, c.kind, c.level), c.toConsole)
            << "show " << static_cast<int>(c.show) << ", kind " << static_cast<int>(c.kind) << ", level "
            << c.level;
}

// Notes whether each message reached the console's target (the chain's new one) or the file's only.
class Target : public wxLog
{
public:
    explicit Target(std::vector<std::string>& got, const char* name) : got(got), name(name) {}

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        got.push_back(std::string(name) + " " + std::string(msg.utf8_str()));
    }

private:
    std::vector<std::string>& got;
    const char* name;
};

TEST(ConsoleFilterTest, ScopesNestAndTheInnermostSays)
{
    std::vector<std::string> got;
    // As the log sets up its targets: the console's chained in front of the file's.
    Target* file = new Target(got, "file");
    wxLog* before = wxLog::SetActiveTarget(file);
    wxLogChain* chain = new wxLogChain(new Target(got, "console"));
    {
        const ConsoleFilter filter(Show::ErrorsOnly);
        wxLogMessage(wxT("Cannot open serial port: a diagnostic, whatever its words"));
        {
            const ConsoleFilter::As failure(Kind::Failure);
            wxLogMessage(wxT("failure"));
            {
                const ConsoleFilter::FileOnly report;
                wxLogMessage(wxT("report"));
            }
            wxLogMessage(wxT("failure again"));
        }
    }
    chain->DetachOldLog();
    delete chain;
    delete file;
    wxLog::SetActiveTarget(before);
    EXPECT_EQ(got, (std::vector<std::string>{"file Cannot open serial port: a diagnostic, whatever its words",
                                             "file failure", "console failure", "file report",
                                             "file failure again", "console failure again"}));
}
// The words of a line in the program's own names reach the console only, never the file; the line itself
// the file only (without -v). A live line on the console is taken away before anything is shown there.
TEST(ConsoleFilterTest, WordsForTheConsoleNeverReachTheFile)
{
    std::vector<std::string> got;
    Target* file = new Target(got, "file");
    wxLog* before = wxLog::SetActiveTarget(file);
    wxLogChain* chain = new wxLogChain(new Target(got, "console"));
    {
        ConsoleFilter filter(Show::Diagnostics);
        filter.beforeConsole([&] { got.push_back("clear"); });
        {
            const ConsoleFilter::As internal(Kind::InternalWords);
            wxLogMessage(wxT("runSerialTest clear serial buff read: 0"));
        }
        {
            const ConsoleFilter::As words(Kind::ConsoleWords);
            wxLogMessage(wxT("Nothing was waiting"));
        }
        wxLogMessage(wxT("a diagnostic"));
    }
    chain->DetachOldLog();
    delete chain;
    delete file;
    wxLog::SetActiveTarget(before);
    EXPECT_EQ(got, (std::vector<std::string>{"file runSerialTest clear serial buff read: 0", "clear",
                                             "console Nothing was waiting", "clear", "file a diagnostic",
                                             "console a diagnostic"}));
}
} // namespace
