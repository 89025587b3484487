#include "app/LogFile.h"

#include "services/DirHelper.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/log.h>

namespace
{
// Each retry means that another run took the name in between; far more than runs start at once.
const int maxAttempts = 1000;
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
