#include "app/AppDirectory.h"
#include "comm/UnicodeHelper.h"

#include <wx/filename.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::string executablePath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    return std::string(path, static_cast<std::size_t>(n));
}
} // namespace

wxString applicationDirectory(const char* argv0)
{
    std::string programPath = argv0 != nullptr ? argv0 : "";
    if (programPath.find('/') == std::string::npos)
        programPath = executablePath();
    // An 8-bit text like the port name and the other texts of the program.
    wxFileName name;
    name.Assign(UnicodeHelper::fromByteString(programPath.c_str()), wxPATH_NATIVE);
    return name.GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}
