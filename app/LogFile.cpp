#include "app/LogFile.h"

#include "comm/UnicodeHelper.h"
#include "platform/UserFolders.h"
#include "services/DirHelper.h"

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
} // namespace

wxString createLogFile(const wxString& dir)
{
    // wxFile reports its own failures through the log, which is not set up yet; the log's start-up
    // reports ours.
    wxLogNull quiet;
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const wxString path = DirHelper::makeUniqueFileName(wxT("serialtest.txt"), dir, true, true);
        wxFile file;
        // Not overwriting: the file is created only if no other run has made it since the name was chosen.
        if (file.Create(path, false))
            return path;
        if (!wxFileExists(path))
            return path;
    }
    return wxString();
}

wxString createRunLogFile(const wxString& programDir, const wxString& chosenDir, wxString& problem)
{
    if (!chosenDir.empty())
        return createLogFile(madeFolder(chosenDir, problem));
    wxString tried;
    if (!isSystemProgramFolder(UnicodeHelper::toBytes(programDir)))
    {
        tried = createLogFile(withSeparator(programDir));
        if (!tried.empty() && wxFileName::FileExists(tried))
            return tried;
    }
    const std::string userFolder = userLogFolder();
    if (userFolder.empty())
        return tried;
    return createLogFile(madeFolder(UnicodeHelper::fromByteString(userFolder.c_str()), problem));
}
