#include "app/AppDirectory.h"
#include "comm/UnicodeHelper.h"
#include "platform/ProgramPath.h"

#include <wx/filename.h>

wxString applicationDirectory(const char* argv0)
{
    // An 8-bit text like the port name and the other texts of the program.
    wxFileName name;
    name.Assign(UnicodeHelper::fromByteString(programPath(argv0).c_str()), wxPATH_NATIVE);
    return name.GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}
