#include "app/LogFile.h"

#include "comm/UnicodeHelper.h"
#include "platform/UserFolders.h"
#include "services/DirHelper.h"

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace
{
// Each retry means that another run took the name in between; far more than runs start at once.
const int maxAttempts = 1000;

// The folder with the separator at its end, as the unique file names expect it.
wxString withSeparator(const wxString& dir)
{
    if (dir.empty() || wxFileName::IsPathSeparator(dir.Last()))
        return dir;
    return dir + wxFileName::GetPathSeparator();
}

// A log folder that may not exist yet: made, with its parents. Its path with the separator at its end;
// when it cannot be made, problem says so (the log's start-up then reports the file it could not create).
wxString madeFolder(const wxString& dir, wxString& problem)
{
    std::string reason;
    if (!makeFolders(UnicodeHelper::toBytes(dir), reason))
        problem = wxString::Format(wxT("Cannot make the log folder %s: %s"), dir,
                                   UnicodeHelper::fromByteString(reason.c_str()));
    return withSeparator(dir);
}

// A name part as a file name can hold it.
wxString fileNamePart(const wxString& namePart)
{
    const wxString refused = wxT("/\\:*?\"<>|");
    wxString part;
    for (const wxUniChar c : namePart)
        part += c < 0x20 || refused.Find(c) != wxNOT_FOUND ? wxUniChar('_') : c;
    return part;
}

// The log's name in dir: "serialtest.txt" with the date and time (DirHelper's unique file name); with a
// name part, the part after the time, so that the name still begins as every log's does (the chart reads
// the start from it) and a folder lists the logs of one start together.
wxString logFileName(const wxString& dir, const wxString& namePart)
{
    if (namePart.empty())
        return DirHelper::makeUniqueFileName(wxT("serialtest.txt"), dir, true, true);
    const struct tm now = *wxDateTime::GetTmNow();
    const wxString base = dir +
                          wxString::Format(wxT("serialtest-%i.%.2i.%.2i-%.2i.%.2i.%.2i-"), now.tm_year + 1900,
                                           now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec) +
                          fileNamePart(namePart);
    wxString candidate = base + wxT(".txt");
    for (int counter = 0; wxFileExists(candidate); ++counter)
        candidate = base + wxString::Format(wxT("-%i"), counter) + wxT(".txt");
    return candidate;
}
} // namespace

wxString createLogFile(const wxString& dir, const wxString& namePart)
{
    // wxFile reports its own failures through the log, which is not set up yet; the log's start-up
    // reports ours.
    wxLogNull quiet;
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const wxString path = logFileName(dir, namePart);
        wxFile file;
        // Not overwriting: the file is created only if no other run has made it since the name was chosen.
        if (file.Create(path, false))
            return path;
        if (!wxFileExists(path))
            return path;
    }
    return wxString();
}

wxString createRunLogFile(const wxString& programDir, const wxString& chosenDir, wxString& problem,
                          const wxString& namePart)
{
    if (!chosenDir.empty())
        return createLogFile(madeFolder(chosenDir, problem), namePart);
    wxString tried;
    if (!isSystemProgramFolder(UnicodeHelper::toBytes(programDir)))
    {
        tried = createLogFile(withSeparator(programDir), namePart);
        if (!tried.empty() && wxFileName::FileExists(tried))
            return tried;
    }
    const std::string userFolder = userLogFolder();
    if (userFolder.empty())
        return tried;
    return createLogFile(madeFolder(UnicodeHelper::fromByteString(userFolder.c_str()), problem), namePart);
}
